#pragma once
// CowStr: text that is either borrowed (a view of text someone else owns, the common case where
// an escaping or unescaping step had nothing to change) or owned (the changed text).
//
//   base::CowStr s = unescape(raw);   // borrowed when raw had no escape
//   use(s.view());
//   std::string kept = std::move(s).into_string();

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/debug.hpp"
#include "base/zeroizing_string.hpp"

namespace base {

class CowStr {
 public:
  CowStr() : value_(std::string_view()) {}
  static CowStr borrowed(std::string_view text) { return CowStr(text); }
  static CowStr owned(std::string text) { return CowStr(std::move(text)); }

  std::string_view view() const {
    return std::visit([](const auto& v) { return std::string_view(v); }, value_);
  }
  bool is_borrowed() const { return std::holds_alternative<std::string_view>(value_); }
  // Overwrites an owned text with zeros over its whole buffer and empties it (for one that held a
  // secret); a borrowed one belongs to someone else and is left alone.
  void wipe() {
    if (auto* s = std::get_if<std::string>(&value_)) base::wipe(*s);
  }
  std::string into_string() && {
    if (auto* s = std::get_if<std::string>(&value_)) return std::move(*s);
    return std::string(std::get<std::string_view>(value_));
  }

  bool operator==(const CowStr& o) const { return view() == o.view(); }
  bool operator==(std::string_view o) const { return view() == o; }
  void fmt_debug(DebugFormatter& f) const { f.write_quoted(view()); }

 private:
  explicit CowStr(std::string_view v) : value_(v) {}
  explicit CowStr(std::string v) : value_(std::move(v)) {}
  std::variant<std::string_view, std::string> value_;
};

}  // namespace base
