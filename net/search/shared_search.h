#pragma once
// The process-wide LAN search: one LanSearchContext shared by every user in
// the process. It runs while anyone holds it: each control holds it for its
// life (HoldSharedSearch / ReleaseSharedSearch), and the device_broadcast_*
// calls hold it once between their Initialization and unInitialization, so
// one user letting go never stops the search under another.
//
// Any thread. A callback running on the receive thread may call these (it
// then finds the search as it is), but cannot stop it.

#include <lumvara/search.h>

namespace lumvara {

// The C calls' hold: takes it unless taken (starting the search unless it
// runs); true when the search runs afterwards. When starting fails nothing
// is kept: the next call tries again.
bool InitializeSharedSearch();
// Lets go of the C calls' hold (true also when they held nothing); the
// search stops when nobody else holds it. False from the search's own
// receive thread when that would stop it: it cannot wait for itself to end.
bool UninitializeSharedSearch();

// One more hold (a control's), starting the search unless it runs; true
// when it runs afterwards, and only then must ReleaseSharedSearch follow.
bool HoldSharedSearch();
// Lets go of a hold HoldSharedSearch gave; the search stops when nobody
// else holds it (not from its own receive thread: false, the hold kept).
bool ReleaseSharedSearch();

// Sends a search request whose answers go to `callback`; false when the
// shared search is not running or the request cannot be sent.
bool SharedSearch(SearchResultCallback callback, void* context);

}  // namespace lumvara
