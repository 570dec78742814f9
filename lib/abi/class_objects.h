#pragma once
// The module's two class objects: the control's, which creates hosted
// controls and lists them as live handles, and the property page's; and the
// unload check that asks whether anything of the module is still in use.
// Their CreateInstance gives LUMVARA_E_OUTOFMEMORY when memory runs out.

#include <lumvara/module.h>

#include "compat/module/class_factory.h"

namespace lumvara::abi {

// The factory lumvara_control_create and DllGetClassObject hand out.
control::CClassFactory& ControlClassFactory();
control::CClassFactory& PropPageClassFactory();
// The factory of `clsid`, or null.
control::CClassFactory* FactoryOf(const LumvaraGuid& clsid);

// True while a control or a property page exists or a lock is held.
bool ModuleInUse();

}  // namespace lumvara::abi
