#pragma once
// The C boundary: no exception leaves an exported call. Each export runs its
// body through Guarded with the result it documents for failure, so that an
// allocation failure (std::bad_alloc), a thread that cannot be started
// (std::system_error) or anything else thrown below becomes that result.
//
//   LUMVARA_API int device_net_work_ptz(void* handle, int code) {
//     return Guarded(0, [&] { ... });
//   }
//
// The results themselves follow three conventions, each call keeping its
// own: 1 or 0 (device, search, window and registry calls), HRESULT values
// (module, mixer and hosting calls), and the scripting results a control's
// method returns inside an HRESULT call (lumvara_control_invoke).

#include <lumvara/module.h>

#include <new>
#include <utility>

namespace lumvara::abi {

// Runs `call` and returns its result, or `failure` when it throws.
template <typename Result, typename Call>
Result Guarded(Result failure, Call&& call) noexcept {
  try {
    return std::forward<Call>(call)();
  } catch (...) {
    return failure;
  }
}

// The same for a call without a result: a throw ends the call quietly.
template <typename Call>
void GuardedVoid(Call&& call) noexcept {
  try {
    std::forward<Call>(call)();
  } catch (...) {
  }
}

// For calls whose result is an HRESULT: LUMVARA_E_OUTOFMEMORY when memory
// runs out, LUMVARA_E_FAIL for anything else thrown.
template <typename Call>
long GuardedHresult(Call&& call) noexcept {
  try {
    return std::forward<Call>(call)();
  } catch (const std::bad_alloc&) {
    return LUMVARA_E_OUTOFMEMORY;
  } catch (...) {
    return LUMVARA_E_FAIL;
  }
}

}  // namespace lumvara::abi
