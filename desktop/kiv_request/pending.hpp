#pragma once
// STAND-IN until kiv_util::directories and kiv_settings::state land on main.
//
// Everything kiv_request needs from those two components goes through this file, so that the
// switch to the real functions is one edit here (and the two error payloads in error.hpp and
// cardo.hpp). Replace, then delete this file.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kiv_request::pending {

// Stands for kiv_util::directories::DirectoryError (only the variant reached here).
class DirectoryError {
 public:
  enum class Kind { NoHomeDirectory };
  Kind kind() const { return Kind::NoHomeDirectory; }
  std::string message() const { return "home directory not found"; }
};

// Stands for kiv_settings::error::Error.
class SettingsError {
 public:
  explicit SettingsError(std::string text) : text_(std::move(text)) {}
  std::string message() const { return text_; }

 private:
  std::string text_;
};

// Stands for kiv_util::directories::cardo_cookie_path: home / ".cardo" / "cookie", the home being
// "HOME" when set and not empty, else the password database's entry of the current user.
std::expected<std::filesystem::path, DirectoryError> cardo_cookie_path();

// Stands for kiv_settings::state::get_string. Until the state table lands there is no value.
std::expected<std::optional<std::string>, SettingsError> state_get_string(std::string_view key);

}  // namespace kiv_request::pending
