#pragma once
// Environment variables, the home and current directories, real or faked by a test: the shared
// `base::os::Env` with the accessors for the variables only the desktop reads.
//
//   auto env = kiv_os_shim::env::Env::fake({{"HOME", "/home/u"}}, "/work");
//   env.get("HOME");        // "/home/u"
//   env.set("TMPDIR", "/t"); // fakes only

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "base/os_env.hpp"

namespace kiv_os_shim::env {

using base::os::password_database_home;
using base::os::VarError;

class Env : public base::os::Env {
 public:
  // The process environment.
  Env() = default;
  Env(base::os::Env env) : base::os::Env(std::move(env)) {}  // NOLINT: same object, more accessors
  static Env real() { return Env(); }
  // A fake: a variable map and a current directory, shared by every copy of the returned Env.
  static Env fake(std::map<std::string, std::string> vars = {}, std::filesystem::path current_dir = "/") {
    return Env(base::os::Env::fake(std::move(vars), std::move(current_dir)));
  }

  // "NXR_EXECUTION_ENV", trimmed, equals "tarnshell" (ASCII case-insensitive).
  bool in_tarnshell() const;
  // "APPIMAGE" is set, to any value.
  bool in_appimage() const;
  std::expected<std::string, VarError> tavi_log_level() const { return get("TAVI_LOG_LEVEL"); }
  std::expected<std::string, VarError> tavi_backend() const { return get("TAVI_BACKEND"); }
  std::expected<std::string, VarError> tavi_custom_cert() const { return get("TAVI_CUSTOM_CERT"); }
  std::expected<std::string, VarError> tavi_desktop_release_url() const { return get("TAVI_DESKTOP_RELEASE_URL"); }
};

}  // namespace kiv_os_shim::env
