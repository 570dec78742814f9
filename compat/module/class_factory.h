#pragma once
// Class objects: a LumvaraClassFactory (module.h) whose first member is the
// C-visible call table, creating instances through a creator function, and
// the module's LockServer count. A module keeps its factories as static
// objects that exist while it is loaded; their reference counts are kept for
// the callers' sake only (Release never frees them).

#include <lumvara/module.h>

#include <atomic>

#include "compat/winsys/window.h"

namespace lumvara::control {

class CClassFactory {
 public:
  // Creates one instance; the result type depends on the class (module.h).
  using Creator = long (*)(winsys::HWND parent, int x, int y, int width, int height, void** object);

  CClassFactory(const char* clsid, Creator creator);

  LumvaraClassFactory* Interface() { return &iface_; }
  const char* ClassId() const { return clsid_; }
  unsigned long AddRef() { return ++references_; }
  unsigned long Release() { return --references_; }
  // Checks the arguments (a live parent window, sides in 1 ... 16384), then
  // runs the creator.
  long CreateInstance(winsys::HWND parent, int x, int y, int width, int height, void** object);

 private:
  LumvaraClassFactory iface_;  // must stay the first member: the C view of this object
  const char* clsid_;
  Creator creator_;
  std::atomic<unsigned long> references_{0};
};

// LockServer's count.
void LockModule(bool lock);
// True while a lock is held.
bool ModuleLocked();

}  // namespace lumvara::control
