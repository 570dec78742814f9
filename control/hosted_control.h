#pragma once
// A control as the hosting API hands it out: CLumvaraCtrl with the host's
// event sink, driven by DISPID through the dispatcher. LumvaraControl is a
// pointer to one.
//
// Threads: everything here runs on the control's window thread (the thread
// that created it), which OnWindowThread tells.

#include <lumvara/control.h>

#include <memory>
#include <thread>
#include <vector>

#include "compat/dispatch/dispatcher.h"
#include "compat/winsys/window.h"
#include "control/lumvara_ctrl.h"

struct LumvaraControlObject final : public lumvara::control::ControlEvents, public lumvara::control::DispatchTarget {
  LumvaraControlObject() : thread(std::this_thread::get_id()), ctrl(this) {}

  // ---- ControlEvents: runs on the window thread ----
  void FireEvent(int eventDispid, std::vector<lumvara::control::DispatchValue> args) override;
  void PropertyChanged(int propertyDispid) override;

  // ---- DispatchTarget: the call has passed the dispatcher's checks ----
  lumvara::control::DispatchValue InvokeMethod(int id, const lumvara::control::DispatchArgs& a) override;
  lumvara::control::DispatchValue GetProperty(int id) override;
  void PutProperty(int id, const lumvara::control::DispatchValue& value) override;

  bool OnWindowThread() const { return std::this_thread::get_id() == thread; }

  const std::thread::id thread;
  LumvaraEventSink sink = nullptr;
  void* sinkContext = nullptr;
  int sinkDepth = 0;  // > 0 while the host's sink runs
  lumvara::control::CLumvaraCtrl ctrl;
};

namespace lumvara::control {

// Builds a control as a child of `parent` and runs its window creation. The
// calling thread becomes the control's window thread. Null for a parent
// that is not a window, a side outside 1 ... 16384, or a window that cannot
// be created.
std::unique_ptr<LumvaraControlObject> CreateHostedControl(winsys::HWND parent, int x, int y, int width, int height);

// Tears the control down: its window (and video window), then the StopVideo
// path. No event is reported from here. Window thread only.
void DestroyHostedControl(std::unique_ptr<LumvaraControlObject> control);

}  // namespace lumvara::control
