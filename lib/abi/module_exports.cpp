// The module's exports: registration, class objects, the unload check, the
// registry queries and the property page. Each gives its failure result
// also when memory runs out (LUMVARA_E_OUTOFMEMORY for the HRESULT calls).
#include <lumvara/control.h>
#include <lumvara/module.h>

#include <cstring>
#include <string>

#include "compat/dispatch/guids.h"
#include "compat/module/guid.h"
#include "compat/module/module_ids.h"
#include "compat/module/registration.h"
#include "control/module/prop_page.h"
#include "lib/abi/class_objects.h"
#include "lib/abi/guarded.h"

using namespace lumvara::control;
using lumvara::abi::ControlClassFactory;
using lumvara::abi::FactoryOf;
using lumvara::abi::Guarded;
using lumvara::abi::GuardedHresult;
using lumvara::abi::ModuleInUse;
using lumvara::abi::PropPageClassFactory;

namespace {

// A category and the class as implementing it: two calls of the category
// manager, each its own step.
long RegisterSafeCategory(const std::string& file, const char* catid, const char* text) {
  // A nonzero result from the category manager is returned as it is, and the class is then not
  // marked as implementing the category.
  const long registered = RegisterCategory(file, catid, kCategoryLocale, text);
  if (registered != 0) return registered;
  return RegisterClassImplCategory(file, kControlClassGuid, catid);
}

}  // namespace

extern "C" {

// Registers the type library, then both class entries, then the two safe categories; the first
// failing step ends the call with its own result, and earlier steps stay registered.
LUMVARA_API long DllRegisterServer(void) {
  return GuardedHresult([]() -> long {
    const std::string file = RegistryFile();
    const std::string module = ModulePath();
    if (!RegisterTypeLibrary(file)) return LUMVARA_SELFREG_E_TYPELIB;
    // Because || stops at the first true operand, the property page entry is not written when the
    // control entry fails.
    if (!UpdateControlRegistry(file, true, module) || !UpdatePropPageRegistry(file, true, module)) {
      return LUMVARA_SELFREG_E_CLASS;
    }
    const long initializing = RegisterSafeCategory(file, kCatidSafeForInitializing, kSafeForInitializingText);
    if (initializing != 0) return initializing;
    return RegisterSafeCategory(file, kCatidSafeForScripting, kSafeForScriptingText);
  });
}

// Undoes DllRegisterServer in reverse order: categories first, then the type library, then the
// class entries, which are given an empty module path.
LUMVARA_API long DllUnregisterServer(void) {
  return GuardedHresult([]() -> long {
    const std::string file = RegistryFile();
    for (const char* catid : {kCatidSafeForInitializing, kCatidSafeForScripting}) {
      const long removed = UnregisterClassImplCategory(file, kControlClassGuid, catid);
      // A failure on the first category returns before the second one is tried.
      if (removed != 0) return removed;
    }
    if (!UnregisterTypeLibrary(file)) return LUMVARA_SELFREG_E_TYPELIB;
    // Both factories are asked, as a framework asks every one; the first
    // failure is the result.
    const bool control = UpdateControlRegistry(file, false, "");
    const bool page = UpdatePropPageRegistry(file, false, "");
    return control && page ? 0 : LUMVARA_SELFREG_E_CLASS;
  });
}

LUMVARA_API long DllGetClassObject(const LumvaraGuid* clsid, const LumvaraGuid* iid, void** object) {
  // *object is nulled before the other checks, so a caller sees null after any failure; only a
  // null `object` itself leaves nothing written.
  if (!object) return LUMVARA_E_POINTER;
  *object = nullptr;
  if (!clsid || !iid) return LUMVARA_E_POINTER;
  return GuardedHresult([&] {
    CClassFactory* factory = FactoryOf(*clsid);
    if (!factory) return LUMVARA_CLASS_E_CLASSNOTAVAILABLE;
    LumvaraClassFactory* iface = factory->Interface();
    // The factory's own QueryInterface decides whether iid is supported and fills *object.
    return iface->lpVtbl->QueryInterface(iface, iid, object);
  });
}

// When the question cannot be answered, the module stays.
LUMVARA_API long DllCanUnloadNow(void) {
  // 0 is the success value that lets the module unload; LUMVARA_S_FALSE keeps it loaded.
  return Guarded(LUMVARA_S_FALSE, [] { return ModuleInUse() ? LUMVARA_S_FALSE : 0L; });
}

LUMVARA_API int lumvara_guid_parse(const char* text, LumvaraGuid* guid) {
  return Guarded(0, [&] { return ParseGuid(text, guid) ? 1 : 0; });
}

LUMVARA_API int lumvara_module_class_id(const char* progid, LumvaraGuid* clsid) {
  // Null arguments are refused before the comparisons, since strcmp cannot take a null pointer.
  if (!progid || !clsid) return 0;
  return Guarded(0, [&] {
    // Only the two known ProgIDs map to a class id; any other string gives 0 and leaves clsid
    // unwritten here.
    if (std::strcmp(progid, kControlProgId) == 0) return ParseGuid(kControlClassGuid, clsid) ? 1 : 0;
    if (std::strcmp(progid, kPropPageProgId) == 0) return ParseGuid(kPropPageClassGuid, clsid) ? 1 : 0;
    return 0;
  });
}

LUMVARA_API int lumvara_registry_query(const char* progid) {
  // The result is a set of LUMVARA_REGISTRY_* bits from the registry file; a throw reads as 0,
  // which is no bits at all.
  return Guarded(0, [&] { return QueryProgId(RegistryFile(), progid); });
}

LUMVARA_API int lumvara_registry_is_safe(const char* progid) {
  constexpr int kSafe =
      LUMVARA_REGISTRY_REGISTERED | LUMVARA_REGISTRY_SAFE_FOR_SCRIPTING | LUMVARA_REGISTRY_SAFE_FOR_INITIALIZING;
  // All three bits must be present: a ProgID that is registered and safe for scripting but not for
  // initializing gives 0.
  return (lumvara_registry_query(progid) & kSafe) == kSafe ? 1 : 0;
}

// Returns the constant directly; nothing is called, so there is nothing to guard.
LUMVARA_API const char* lumvara_property_page_caption(void) { return kPropPageCaption; }

LUMVARA_API LumvaraWindow lumvara_property_page_create(LumvaraWindow parent, int x, int y, int width, int height) {
  return Guarded<LumvaraWindow>(nullptr, [&] {
    void* page = nullptr;
    // page starts null, so the call returns null unless CreateInstance writes a window into it.
    PropPageClassFactory().CreateInstance(parent, x, y, width, height, &page);
    return static_cast<LumvaraWindow>(page);
  });
}

}  // extern "C"
