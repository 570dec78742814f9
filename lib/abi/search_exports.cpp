// The device_broadcast_* exports over the process-wide LAN search: 1, or 0
// for failure (also when memory or a thread runs out).
#include <lumvara/search.h>

#include "lib/abi/guarded.h"
#include "net/search/shared_search.h"

using lumvara::abi::Guarded;

extern "C" {

LUMVARA_API int device_broadcast_Initialization(void) {
  return Guarded(0, [] { return lumvara::InitializeSharedSearch() ? 1 : 0; });
}

LUMVARA_API int device_broadcast_search(SearchResultCallback callback, void* context) {
  return Guarded(0, [&] { return lumvara::SharedSearch(callback, context) ? 1 : 0; });
}

LUMVARA_API int device_broadcast_unInitialization(void) {
  return Guarded(0, [] { return lumvara::UninitializeSharedSearch() ? 1 : 0; });
}

}  // extern "C"
