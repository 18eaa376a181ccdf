#include "kiv_desktop/request/properties.hpp"

#include <optional>
#include <vector>

#include "base/log.hpp"
#include "kiv_desktop/request/kivterm.hpp"
#include "kiv_settings/keybindings.hpp"

namespace kiv_desktop::request::properties {

using kiv_remote_ipc::kivterm::Action;
using kiv_remote_ipc::kivterm::InterceptMode;
using kiv_remote_ipc::kivterm::KivtermCommand;

RequestResult update(const ::kiv::UpdateApplicationPropertiesRequest& request, InterceptState& intercept_state,
                     kiv_remote_ipc::kivterm::KivtermState& kivterm_state) {
  if (request.has_intercept_bound_keystrokes()) {
    intercept_state.set_intercept_bound_keystrokes(request.intercept_bound_keystrokes());
  }
  if (request.has_intercept_global_keystrokes()) {
    intercept_state.set_intercept_global_keystrokes(request.intercept_global_keystrokes());
  }

  std::vector<Action> actions;
  for (const auto& action : request.action_list().actions()) {
    if (!action.has_identifier()) continue;
    actions.push_back(Action{action.identifier(), {action.default_bindings().begin(), action.default_bindings().end()}});
  }
  if (auto bindings = kiv_settings::keybindings::KeyBindings::load_from_settings("autocomplete"); bindings) {
    for (const auto& binding : *bindings) actions.push_back(Action{binding.command, {binding.key}});
  } else {
    KIV_ERROR({{"err", bindings.error()}}, "Failed to load keybindings");
  }

  // An id that is missing or not a UUID names no session.
  std::optional<kiv_remote_ipc::kivterm::SessionId> current;
  if (request.has_current_terminal_session_id()) {
    if (auto id = kivterm::parse_session_id(request.current_terminal_session_id()); id) current = *id;
  }
  const bool bound = request.intercept_bound_keystrokes();
  const bool global = request.intercept_global_keystrokes();

  auto registry = kivterm_state.lock();
  for (auto& [id, session] : registry->linked_sessions) {
    KivtermCommand::SetIntercepts command;
    command.intercept_global_keystrokes = global;
    if (current && id == *current) {
      session.intercept = bound ? InterceptMode::Locked : InterceptMode::Unlocked;
      session.intercept_global = global ? InterceptMode::Locked : InterceptMode::Unlocked;
      command.intercept_bound_keystrokes = bound;
      command.actions = actions;
      command.override_actions = true;
    } else {
      session.intercept = InterceptMode::Unlocked;
    }
    if (!session.sender.send(KivtermCommand(std::move(command)))) {
      KIV_ERROR({{"err", kivterm::CLOSED_QUEUE}, {"session.id", base::dbg(id)}},
                "Failed sending command to kivterm session");
    }
  }
  return kiv_desktop_api::requests::RequestResultImpl::success();
}

}  // namespace kiv_desktop::request::properties
