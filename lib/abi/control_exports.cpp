// The hosting API: controls behind opaque handles, checked against the live
// list at every call, driven by DISPID through the dispatcher. Each call
// gives its failure result also when memory or a thread runs out
// (lumvara_control_invoke: LUMVARA_E_OUTOFMEMORY).
#include <lumvara/control.h>

#include <cstring>
#include <memory>

#include "compat/dispatch/dispatch_table.h"
#include "compat/dispatch/dispatcher.h"
#include "compat/dispatch/type_library.h"
#include "control/hosted_control.h"
#include "lib/abi/class_objects.h"
#include "lib/abi/guarded.h"
#include "lib/abi/live_controls.h"

using lumvara::abi::Guarded;
using lumvara::abi::GuardedHresult;
using lumvara::abi::GuardedVoid;
using lumvara::abi::LiveControl;

namespace {

// The control, when it exists and the caller is its window thread.
LumvaraControlObject* LiveOnThread(LumvaraControl control) {
  LumvaraControlObject* object = LiveControl(control);
  return object && object->OnWindowThread() ? object : nullptr;
}

void EmptyResult(LumvaraVariant* result) {
  if (result) *result = LumvaraVariant{LUMVARA_VT_EMPTY, 0, nullptr};
}

}  // namespace

extern "C" {

LUMVARA_API LumvaraControl lumvara_control_create(const char* progid, LumvaraWindow parent, int x, int y, int width,
                                                  int height) {
  if (progid == nullptr || std::strcmp(progid, LUMVARA_CONTROL_PROGID) != 0) return nullptr;
  return Guarded<LumvaraControl>(nullptr, [&] {
    // Through the class factory DllGetClassObject hands out.
    void* control = nullptr;
    lumvara::abi::ControlClassFactory().CreateInstance(parent, x, y, width, height, &control);
    return static_cast<LumvaraControl>(control);
  });
}

LUMVARA_API int lumvara_control_get_dispid(LumvaraControl control, const char* name) {
  return Guarded(-1, [&] {
    if (name == nullptr || LiveControl(control) == nullptr) return -1;
    return lumvara::control::LookupDispid(name);
  });
}

LUMVARA_API long lumvara_control_invoke(LumvaraControl control, int dispid, int flags, const LumvaraVariant* args,
                                        int argc, LumvaraVariant* result) {
  bool ran = false;  // Invoke returned: it has emptied or filled `result` itself
  const long outcome = GuardedHresult([&] {
    LumvaraControlObject* object = LiveControl(control);
    if (object == nullptr) return LUMVARA_E_INVALIDHANDLE;
    if (!object->OnWindowThread()) return LUMVARA_RPC_E_WRONG_THREAD;
    const long invoked = lumvara::control::Invoke(*object, dispid, flags, args, argc, result);
    ran = true;
    return invoked;
  });
  if (!ran) EmptyResult(result);
  return outcome;
}

LUMVARA_API int lumvara_control_advise(LumvaraControl control, LumvaraEventSink sink, void* context) {
  return Guarded(0, [&] {
    LumvaraControlObject* object = LiveOnThread(control);
    if (object == nullptr) return 0;
    object->sink = sink;
    object->sinkContext = sink ? context : nullptr;
    return 1;
  });
}

LUMVARA_API LumvaraWindow lumvara_control_window(LumvaraControl control) {
  return Guarded<LumvaraWindow>(nullptr, [&] {
    LumvaraControlObject* object = LiveControl(control);
    return object ? object->ctrl.GetSafeHwnd() : nullptr;
  });
}

LUMVARA_API LumvaraWindow lumvara_control_video_window(LumvaraControl control) {
  return Guarded<LumvaraWindow>(nullptr, [&] {
    LumvaraControlObject* object = LiveOnThread(control);
    return object ? object->ctrl.VideoWindow() : nullptr;
  });
}

LUMVARA_API void lumvara_variant_clear(LumvaraVariant* value) {
  GuardedVoid([&] { lumvara::control::ClearVariant(value); });
}

LUMVARA_API int lumvara_control_destroy(LumvaraControl control) {
  return Guarded(0, [&] {
    LumvaraControlObject* object = LiveOnThread(control);
    // The sink runs inside the control's own code, which must not lose its
    // object underneath it.
    if (object == nullptr || object->sinkDepth > 0) return 0;
    if (!lumvara::abi::RemoveLiveControl(object)) return 0;
    // Out of the list, the control goes whatever happens while it closes.
    GuardedVoid([&] { lumvara::control::DestroyHostedControl(std::unique_ptr<LumvaraControlObject>(object)); });
    return 1;
  });
}

LUMVARA_API const char* lumvara_control_type_library(void) {
  return Guarded<const char*>(nullptr, [] { return lumvara::control::TypeLibraryJson(); });
}

}  // extern "C"
