// The process-wide LAN search over one LanSearchContext.
#include "net/search/shared_search.h"

#include <memory>
#include <mutex>

#include "net/search/lan_search_context.h"

namespace lumvara {
namespace {

// Guards the published context. Never held while a context stops, so that
// a callback running on the receive thread may still call these
// (it then finds no context) without deadlocking a teardown.
std::mutex gSearchLock;
std::unique_ptr<LanSearchContext> gSearchContext;

}  // namespace

bool InitializeSharedSearch() {
  std::lock_guard lock(gSearchLock);
  if (gSearchContext) return true;
  auto context = std::make_unique<LanSearchContext>(searchDestinationFromEnvironment());
  if (!context->start()) return false;  // nothing is published: the next call tries again
  gSearchContext = std::move(context);
  return true;
}

bool SharedSearch(SearchResultCallback callback, void* context) {
  std::lock_guard lock(gSearchLock);
  if (!gSearchContext) return false;
  return gSearchContext->search(callback, context);
}

bool UninitializeSharedSearch() {
  std::unique_ptr<LanSearchContext> context;
  {
    std::lock_guard lock(gSearchLock);
    if (!gSearchContext) return true;
    if (gSearchContext->onReceiveThread()) return false;  // a callback cannot wait for its own thread to end
    context = std::move(gSearchContext);
  }
  context->stop();
  return true;
}

}  // namespace lumvara
