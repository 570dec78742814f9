#include "lib/abi/live_controls.h"

#include <mutex>
#include <set>

namespace lumvara::abi {

namespace {

// The lock is held only for the look-up, the insertion and the removal;
// nothing is called under it.
std::mutex& LiveMutex() {
  static std::mutex mutex;
  return mutex;
}

// Never destroyed: a control may still be checked from a static destructor.
std::set<const void*>& LiveSet() {
  static auto* controls = new std::set<const void*>;
  return *controls;
}

}  // namespace

void AddLiveControl(LumvaraControlObject* control) {
  std::lock_guard lock(LiveMutex());
  LiveSet().insert(control);
}

bool RemoveLiveControl(LumvaraControlObject* control) {
  std::lock_guard lock(LiveMutex());
  return LiveSet().erase(control) > 0;
}

LumvaraControlObject* LiveControl(const void* handle) {
  std::lock_guard lock(LiveMutex());
  return LiveSet().count(handle) ? static_cast<LumvaraControlObject*>(const_cast<void*>(handle)) : nullptr;
}

}  // namespace lumvara::abi

namespace lumvara::control {

size_t LiveControlCount() {
  std::lock_guard lock(abi::LiveMutex());
  return abi::LiveSet().size();
}

}  // namespace lumvara::control
