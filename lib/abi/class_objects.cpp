/*
 * Builds the module's two class factories: one makes hosted controls and enters each in the
 * live-control list, the other makes property page windows. FactoryOf picks a factory by class id.
 * ModuleInUse says whether a control, a page or a module lock still exists, so the module must not
 * be unloaded.
 */
#include "lib/abi/class_objects.h"

#include <lumvara/control.h>

#include "compat/dispatch/guids.h"
#include "compat/module/guid.h"
#include "compat/module/module_ids.h"
#include "control/hosted_control.h"
#include "control/module/prop_page.h"
#include "lib/abi/guarded.h"
#include "lib/abi/live_controls.h"

namespace lumvara::abi {

namespace {

using control::CClassFactory;
using control::CLumvaraPropPage;

long CreateControl(winsys::HWND parent, int x, int y, int width, int height, void** object) {
  // A throw inside becomes an HRESULT failure, and `object` is left untouched on any failure.
  return GuardedHresult([&] {
    auto control = control::CreateHostedControl(parent, x, y, width, height);
    if (!control) return LUMVARA_E_FAIL;
    // The control enters the live list while the unique pointer still owns it, so a throw here
    // frees it and no handle escapes.
    AddLiveControl(control.get());
    // From here the live list holds it; lumvara_control_destroy frees it.
    *object = control.release();
    return LUMVARA_S_OK;
  });
}

long CreatePropPage(winsys::HWND parent, int x, int y, int width, int height, void** object) {
  return GuardedHresult([&] {
    winsys::HWND page = CLumvaraPropPage::Create(parent, x, y, width, height);
    if (!page) return LUMVARA_E_FAIL;
    *object = page;
    return LUMVARA_S_OK;
  });
}

}  // namespace

CClassFactory& ControlClassFactory() {
  // Built on first call; every later call returns the same factory.
  static CClassFactory factory(control::kControlClassGuid, CreateControl);
  return factory;
}

CClassFactory& PropPageClassFactory() {
  static CClassFactory factory(control::kPropPageClassGuid, CreatePropPage);
  return factory;
}

CClassFactory* FactoryOf(const LumvaraGuid& clsid) {
  for (CClassFactory* factory : {&ControlClassFactory(), &PropPageClassFactory()}) {
    // Compares against each factory's class id in turn; the first match wins, and an unknown id
    // gives null.
    if (control::SameGuid(clsid, control::GuidOf(factory->ClassId()))) return factory;
  }
  return nullptr;
}

bool ModuleInUse() {
  return control::LiveControlCount() > 0 || CLumvaraPropPage::LiveCount() > 0 || control::ModuleLocked();
}

}  // namespace lumvara::abi
