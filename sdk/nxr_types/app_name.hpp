#pragma once
// The application name a client adds to its user agent ("app/<name>"): only `AppName::new_`
// makes one, so every AppName is a valid user-agent token. A configuration-bag item.

#include <expected>
#include <string>
#include <string_view>

#include "base/debug.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_types::app_name {

// Why a text is no application name: empty, or a character other than an ASCII letter or digit
// or one of ! # $ % & ' * + - . ^ _ ` | ~.
struct InvalidAppName {
  // The 163-character text of the Part, spacing and the escaped apostrophe as they stand.
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(::base::DebugFormatter& f) const { f.write("InvalidAppName"); }
};

class AppName {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<AppName>;

  // The name unchanged, or InvalidAppName. A name longer than 50 characters is accepted with
  // one warning per process.
  static std::expected<AppName, InvalidAppName> new_(std::string name);

  std::string_view as_str() const { return name_; }
  bool operator==(const AppName&) const = default;
  // AppName("name")
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("AppName").field(name_).finish(); }

 private:
  explicit AppName(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

// Tests: forget that the long-name warning was given.
void reset_long_name_warning_for_tests();

}  // namespace nxr_types::app_name
