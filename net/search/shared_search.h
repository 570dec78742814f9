#pragma once
// The process-wide LAN search: one LanSearchContext shared by every user in
// the process (the control and the device_broadcast_* calls), started by the
// first initialisation and stopped by an uninitialisation.
//
// Any thread. A callback running on the receive thread may call these (it
// then finds the search as it is), but cannot stop it.

#include <lumvara/search.h>

namespace lumvara {

// Starts the shared search unless it runs; true when it runs afterwards.
// When starting fails nothing is kept: the next call tries again.
bool InitializeSharedSearch();
// Sends a search request whose answers go to `callback`; false when the
// shared search is not running or the request cannot be sent.
bool SharedSearch(SearchResultCallback callback, void* context);
// Stops the shared search (true also when it was not running); false from
// the search's own receive thread, which cannot wait for itself to end.
bool UninitializeSharedSearch();

}  // namespace lumvara
