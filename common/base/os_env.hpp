#pragma once
// Environment variables, the home and current directories, real or faked by a test. The desktop's
// OS shim and the service SDK both read the environment through this one type.
//
//   auto env = base::os::Env::fake({{"HOME", "/home/u"}}, "/work");
//   env.get("HOME");        // "/home/u"
//   env.set("TMPDIR", "/t"); // fakes only

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/debug.hpp"
#include "base/error.hpp"

namespace base::os {

// Why `Env::get` has no text: the variable is absent, or its value is not valid UTF-8.
class VarError {
 public:
  enum class Kind { NotPresent, NotUnicode };

  static VarError not_present() { return VarError(Kind::NotPresent, {}); }
  static VarError not_unicode(std::string raw) { return VarError(Kind::NotUnicode, std::move(raw)); }

  Kind kind() const { return kind_; }
  // The raw value of a NotUnicode error.
  const std::string& raw() const { return raw_; }

  // "environment variable not found" / "environment variable was not valid unicode: \"...\""
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const;
  bool operator==(const VarError&) const = default;

 private:
  VarError(Kind k, std::string raw) : kind_(k), raw_(std::move(raw)) {}
  Kind kind_;
  std::string raw_;
};

class Env {
 public:
  // The process environment.
  Env() = default;
  static Env real() { return Env(); }
  // A fake: a variable map and a current directory, shared by every copy of the returned Env.
  static Env fake(std::map<std::string, std::string> vars = {}, std::filesystem::path current_dir = "/");

  bool is_real() const { return fake_ == nullptr; }

  // The value as text; absent or not UTF-8 are errors.
  std::expected<std::string, VarError> get(std::string_view name) const;
  // The raw value, any bytes, or nothing.
  std::optional<std::string> get_os(std::string_view name) const;
  // Real: "HOME" when set and not empty, otherwise the password-database entry of the current
  // user. Fake: the "HOME" entry as it stands (also empty), or nothing.
  std::optional<std::filesystem::path> home() const;
  std::expected<std::filesystem::path, base::IoError> current_dir() const;

  // "Env(Real)", or "Env(Fake({...}))" with the fake's variables.
  void fmt_debug(base::DebugFormatter& f) const;

  // Changing a fake (tests). Calling these on the real environment is a programming error and
  // aborts: the process environment is never written by this program.
  void set(std::string name, std::string value) const;
  void remove(std::string_view name) const;
  void set_current_dir(std::filesystem::path dir) const;

 private:
  struct Fake;
  Fake& fake_or_abort(std::string_view op) const;
  std::shared_ptr<Fake> fake_;
};

// The home directory of the current user from the password database, or nothing.
std::optional<std::filesystem::path> password_database_home();

}  // namespace base::os

BASE_FMT_DISPLAY(base::os::VarError);
