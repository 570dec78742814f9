#pragma once
// The controls the hosting API has handed out and not yet destroyed: the
// raw handles every lumvara_control_* call checks before it uses one, and
// the count the module's unload check asks for. Owns nothing: whoever takes
// a control out of the list destroys it.

#include <cstddef>

struct LumvaraControlObject;

namespace lumvara::abi {

// Adds a control that was just created.
void AddLiveControl(LumvaraControlObject* control);
// Removes it; true when it was in the list.
bool RemoveLiveControl(LumvaraControlObject* control);
// The control, when the handle names one in the list; else null.
LumvaraControlObject* LiveControl(const void* handle);

}  // namespace lumvara::abi

namespace lumvara::control {

// How many controls exist now (created and not yet destroyed). Any thread.
size_t LiveControlCount();

}  // namespace lumvara::control
