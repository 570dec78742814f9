/*
 * Provides the module's two class factories, each bound to a class id and a function that builds a
 * hosted control or a property page window under a parent. FactoryOf picks one of them by class
 * id, and ModuleInUse combines the live counts and the module lock for the unload check.
 */
#include "control/module/factories.h"

#include "compat/dispatch/guids.h"
#include "compat/module/guid.h"
#include "compat/module/module_ids.h"
#include "control/live_controls.h"
#include "control/module/prop_page.h"

namespace lumvara::control {

namespace {

long CreateControl(winsys::HWND parent, int x, int y, int width, int height, void** object) {
  LumvaraControl control = CreateHostedControl(parent, x, y, width, height);
  // On failure `*object` is left untouched, so callers must check the returned code before reading
  // it.
  if (!control) return LUMVARA_E_FAIL;
  *object = control;
  return 0;
}

long CreatePropPage(winsys::HWND parent, int x, int y, int width, int height, void** object) {
  winsys::HWND page = CLumvaraPropPage::Create(parent, x, y, width, height);
  if (!page) return LUMVARA_E_FAIL;
  *object = page;
  return 0;
}

}  // namespace

CClassFactory& ControlClassFactory() {
  // A function-local static: built on the first call and then shared by every caller.
  static CClassFactory factory(kControlClassGuid, CreateControl);
  return factory;
}

CClassFactory& PropPageClassFactory() {
  static CClassFactory factory(kPropPageClassGuid, CreatePropPage);
  return factory;
}

CClassFactory* FactoryOf(const LumvaraGuid& clsid) {
  for (CClassFactory* factory : {&ControlClassFactory(), &PropPageClassFactory()}) {
    if (SameGuid(clsid, GuidOf(factory->ClassId()))) return factory;
  }
  return nullptr;
}

bool ModuleInUse() { return LiveControlCount() > 0 || CLumvaraPropPage::LiveCount() > 0 || ModuleLocked(); }

}  // namespace lumvara::control
