#pragma once
// The pages' application properties: which keystrokes the terminal wrappers intercept, and the
// actions keys are bound to.

#include "kiv_desktop/intercept_state.hpp"
#include "kiv_desktop/request/mod.hpp"
#include "kiv_remote_ipc/kivterm.hpp"

namespace kiv_desktop::request::properties {

// Stores the given flags, then sends every registered session its intercept command under the
// registry lock: the current session the flags, the page's actions followed by the
// "autocomplete" key bindings, and override; every other session only the global flag. A
// session whose queue is closed is logged and skipped. Always succeeds.
RequestResult update(const ::kiv::UpdateApplicationPropertiesRequest& request, InterceptState& intercept_state,
                     kiv_remote_ipc::kivterm::KivtermState& kivterm_state);

}  // namespace kiv_desktop::request::properties
