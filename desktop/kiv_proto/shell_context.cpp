/*
 * Turns a protobuf shell context into JSON, telling a field that was never set apart from one set
 * to its default. The environment pairs are built first, then moved into the object that holds the
 * scalar fields.
 */
#include "kiv_proto/shell_context.hpp"

#include "kiv_proto/messages.hpp"

namespace kiv_proto {

nlohmann::ordered_json shell_context_dump_json(const kiv_common::ShellContext* context) {
  if (context == nullptr) return nullptr;
  const auto& c = *context;
  // A field with presence: its value, or null when it is absent.
  auto or_null = [](bool has, const auto& v) {
    // The getter of an unset field yields a default, so presence has to decide: a pid set to 0
    // dumps as 0, an unset one as null.
    return has ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
  };
  // Starting as an array makes a context with no variables dump [] and not null.
  nlohmann::ordered_json env = nlohmann::ordered_json::array();
  for (const auto& var : c.environment_variables()) {
    env.push_back({var.key(), or_null(var.has_value(), var.value())});
  }
  // ordered_json keeps insertion order, so the order of these assignments is the order of the
  // output keys.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["pid"] = or_null(c.has_pid(), c.pid());
  out["ttys"] = or_null(c.has_ttys(), c.ttys());
  out["process_name"] = or_null(c.has_process_name(), c.process_name());
  out["current_working_directory"] =
      or_null(c.has_current_working_directory(), c.current_working_directory());
  out["session_id"] = or_null(c.has_session_id(), c.session_id());
  out["terminal"] = or_null(c.has_terminal(), c.terminal());
  out["hostname"] = or_null(c.has_hostname(), c.hostname());
  out["shell_path"] = or_null(c.has_shell_path(), c.shell_path());
  out["wsl_distro"] = or_null(c.has_wsl_distro(), c.wsl_distro());
  out["environment_variables"] = std::move(env);
  out["taviterm_version"] = or_null(c.has_taviterm_version(), c.taviterm_version());
  out["preexec"] = or_null(c.has_preexec(), c.preexec());
  out["osc_lock"] = or_null(c.has_osc_lock(), c.osc_lock());
  out["alias"] = or_null(c.has_alias(), c.alias());
  return out;
}

}  // namespace kiv_proto
