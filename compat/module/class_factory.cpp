/*
 * Implements the C call table behind every CClassFactory, and the module's LockServer count. Each
 * factory's first member points at one shared table of plain functions. A host calls through that
 * table with the factory's C pointer, and each function casts that pointer back to the object and
 * forwards to its AddRef, Release or CreateInstance. CreateInstance checks the parent window and
 * the size before passing the call to the class's creator. LockServer calls change a process-wide
 * counter that ModuleLocked reads.
 */
#include "compat/module/class_factory.h"

#include <cstddef>
#include <type_traits>

#include "compat/module/guid.h"
#include "compat/module/module_ids.h"

namespace lumvara::control {

namespace {

constexpr int kMaxSide = 16384;

std::atomic<long> g_locks{0};

CClassFactory* Self(LumvaraClassFactory* iface) {
  // The call table is the object's first member, so the C pointer is the
  // object's address.
  return reinterpret_cast<CClassFactory*>(iface);
}

// Answers only IUnknown and IClassFactory, handing back the same C pointer with one more
// reference; *object is cleared first so it is null on every later failure.
long QueryInterfaceCall(LumvaraClassFactory* self, const LumvaraGuid* iid, void** object) {
  if (!object) return LUMVARA_E_POINTER;
  *object = nullptr;
  if (!self || !iid) return LUMVARA_E_POINTER;
  if (!SameGuid(*iid, GuidOf(kIidIUnknown)) && !SameGuid(*iid, GuidOf(kIidIClassFactory))) {
    return LUMVARA_E_NOINTERFACE;
  }
  Self(self)->AddRef();
  *object = self;
  return 0;
}

unsigned long AddRefCall(LumvaraClassFactory* self) { return self ? Self(self)->AddRef() : 0; }
unsigned long ReleaseCall(LumvaraClassFactory* self) { return self ? Self(self)->Release() : 0; }

long CreateInstanceCall(LumvaraClassFactory* self, LumvaraWindow parent, int x, int y, int width, int height,
                        void** object) {
  if (!object) return LUMVARA_E_POINTER;
  *object = nullptr;
  if (!self) return LUMVARA_E_POINTER;
  return Self(self)->CreateInstance(parent, x, y, width, height, object);
}

long LockServerCall(LumvaraClassFactory*, int lock) {
  LockModule(lock != 0);
  return 0;
}

// One table is shared by every factory; the initialiser is positional, so the order must match the
// fields of LumvaraClassFactoryVtbl.
const LumvaraClassFactoryVtbl kFactoryCalls = {QueryInterfaceCall, AddRefCall, ReleaseCall, CreateInstanceCall,
                                               LockServerCall};

}  // namespace

CClassFactory::CClassFactory(const char* clsid, Creator creator)
    : iface_{&kFactoryCalls}, clsid_(clsid), creator_(creator) {
  static_assert(std::is_standard_layout_v<CClassFactory>, "the C view needs a standard layout");
  static_assert(offsetof(CClassFactory, iface_) == 0, "the C view must be the first member");
}

long CClassFactory::CreateInstance(winsys::HWND parent, int x, int y, int width, int height, void** object) {
  if (!object) return LUMVARA_E_POINTER;
  *object = nullptr;
  if (!winsys::IsWindow(parent)) return LUMVARA_E_INVALIDARG;
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return LUMVARA_E_INVALIDARG;
  return creator_(parent, x, y, width, height, object);
}

void LockModule(bool lock) {
  if (lock) {
    g_locks.fetch_add(1);
    return;
  }
  // An unbalanced unlock does not go below zero.
  long locks = g_locks.load();
  // On failure compare_exchange_weak reloads `locks` with the current count, so the loop retries
  // until it has decremented or sees zero.
  while (locks > 0 && !g_locks.compare_exchange_weak(locks, locks - 1)) {
  }
}

bool ModuleLocked() { return g_locks.load() > 0; }

}  // namespace lumvara::control
