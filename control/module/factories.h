#pragma once
// The module's two class objects: the control's (its creation runs the
// hosting code's CreateHostedControl) and the property page's, and the
// unload check that asks whether anything of the module is still in use.

#include <lumvara/control.h>
#include <lumvara/module.h>

#include "compat/module/class_factory.h"
#include "compat/winsys/window.h"

namespace lumvara::control {

// Builds a control as a child of `parent` and runs its window creation (the
// hosting code defines it). Null on failure. The calling thread becomes the
// control's window thread.
LumvaraControl CreateHostedControl(winsys::HWND parent, int x, int y, int width, int height);

// The factory lumvara_control_create and DllGetClassObject hand out.
CClassFactory& ControlClassFactory();
CClassFactory& PropPageClassFactory();
// The factory of `clsid`, or null.
CClassFactory* FactoryOf(const LumvaraGuid& clsid);

// True while a control or a property page exists or a lock is held.
bool ModuleInUse();

}  // namespace lumvara::control
