// The process-wide LAN search over one LanSearchContext.
#include "net/search/shared_search.h"

#include <memory>
#include <mutex>

#include "net/search/lan_search_context.h"

namespace lumvara {
namespace {

// Guards the published context and who holds it. Never held while a context
// stops, so that a callback running on the receive thread may still call
// these (it then finds no context) without deadlocking a teardown.
std::mutex gSearchLock;
std::unique_ptr<LanSearchContext> gSearchContext;
int gHolds = 0;           // HoldSharedSearch's holds still taken
bool gCallsHold = false;  // the device_broadcast_* calls' hold

// Starts the context unless it runs; with gSearchLock held.
bool StartLocked() {
  if (gSearchContext) return true;
  auto context = std::make_unique<LanSearchContext>(searchDestinationFromEnvironment());
  if (!context->start()) return false;  // nothing is published: the next call tries again
  gSearchContext = std::move(context);
  return true;
}

// Lets go of the C calls' hold (`calls`) or of one control's; the context
// stops when nobody holds it any more. False, with nothing changed, on the
// receive thread when the context would have to stop.
bool LetGo(bool calls) {
  std::unique_ptr<LanSearchContext> context;
  {
    std::lock_guard lock(gSearchLock);
    const int holds = calls || gHolds == 0 ? gHolds : gHolds - 1;
    const bool callsHold = calls ? false : gCallsHold;
    const bool stops = holds == 0 && !callsHold && gSearchContext;
    if (stops && gSearchContext->onReceiveThread()) return false;  // a callback cannot wait for its own thread
    gHolds = holds;
    gCallsHold = callsHold;
    if (!stops) return true;
    context = std::move(gSearchContext);
  }
  context->stop();
  return true;
}

}  // namespace

bool InitializeSharedSearch() {
  std::lock_guard lock(gSearchLock);
  if (!StartLocked()) return false;
  gCallsHold = true;
  return true;
}

bool UninitializeSharedSearch() { return LetGo(true); }

bool HoldSharedSearch() {
  std::lock_guard lock(gSearchLock);
  if (!StartLocked()) return false;
  ++gHolds;
  return true;
}

bool ReleaseSharedSearch() { return LetGo(false); }

bool SharedSearch(SearchResultCallback callback, void* context) {
  std::lock_guard lock(gSearchLock);
  if (!gSearchContext) return false;
  return gSearchContext->search(callback, context);
}

}  // namespace lumvara
