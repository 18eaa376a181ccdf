#include "kiv_proto/shell_context.hpp"

#include "kiv_proto/messages.hpp"

namespace kiv_proto {

nlohmann::ordered_json shell_context_dump_json(const kiv_common::ShellContext* context) {
  if (context == nullptr) return nullptr;
  const auto& c = *context;
  auto str = [](bool has, const std::string& v) {
    return has ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
  };
  auto boolean = [](bool has, bool v) {
    return has ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json env = nlohmann::ordered_json::array();
  for (const auto& var : c.environment_variables()) {
    env.push_back({var.key(), var.has_value() ? nlohmann::ordered_json(var.value())
                                              : nlohmann::ordered_json(nullptr)});
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["pid"] = c.has_pid() ? nlohmann::ordered_json(c.pid()) : nlohmann::ordered_json(nullptr);
  out["ttys"] = str(c.has_ttys(), c.ttys());
  out["process_name"] = str(c.has_process_name(), c.process_name());
  out["current_working_directory"] =
      str(c.has_current_working_directory(), c.current_working_directory());
  out["session_id"] = str(c.has_session_id(), c.session_id());
  out["terminal"] = str(c.has_terminal(), c.terminal());
  out["hostname"] = str(c.has_hostname(), c.hostname());
  out["shell_path"] = str(c.has_shell_path(), c.shell_path());
  out["wsl_distro"] = str(c.has_wsl_distro(), c.wsl_distro());
  out["environment_variables"] = std::move(env);
  out["taviterm_version"] = str(c.has_taviterm_version(), c.taviterm_version());
  out["preexec"] = boolean(c.has_preexec(), c.preexec());
  out["osc_lock"] = boolean(c.has_osc_lock(), c.osc_lock());
  out["alias"] = str(c.has_alias(), c.alias());
  return out;
}

}  // namespace kiv_proto
