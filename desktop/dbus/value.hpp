#pragma once
// D-Bus values as this program reads them: the basic types, and any other value kept as its
// signature and printed form. Message bodies of the D-Bus client convert into these.
//
//   dbus::Dict info = ...;                       // an a{sv} reply
//   auto state = info.at("state").as_double();   // a ValueError unless the value is a double

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <variant>

#include "base/debug.hpp"

namespace dbus {

// A value of another type than the one asked for.
class ValueError {
 public:
  explicit ValueError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  std::string to_string() const { return message_; }
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("ValueError").field(message_).finish(); }

 private:
  std::string message_;
};

class Value {
 public:
  // A value of a type not listed: its signature and its text in GVariant's print form.
  struct Other {
    std::string signature;
    std::string text;
    bool operator==(const Other&) const = default;
  };
  using Variant = std::variant<bool, std::int32_t, std::uint32_t, std::int64_t, std::uint64_t, double, std::string, Other>;

  Value() : value_(std::string()) {}
  Value(bool v) : value_(v) {}                  // NOLINT: implicit, like the D-Bus value it is
  Value(std::int32_t v) : value_(v) {}          // NOLINT
  Value(std::uint32_t v) : value_(v) {}         // NOLINT
  Value(std::int64_t v) : value_(v) {}          // NOLINT
  Value(std::uint64_t v) : value_(v) {}         // NOLINT
  Value(double v) : value_(v) {}                // NOLINT
  Value(std::string v) : value_(std::move(v)) {}  // NOLINT
  Value(const char* v) : value_(std::string(v)) {}  // NOLINT
  Value(Other v) : value_(std::move(v)) {}      // NOLINT

  const Variant& value() const { return value_; }
  // The D-Bus type signature: "b", "i", "u", "x", "t", "d", "s", or the other value's.
  std::string signature() const;
  std::expected<double, ValueError> as_double() const;
  std::expected<std::string, ValueError> as_string() const;
  bool operator==(const Value&) const = default;
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Variant value_;
};

// An a{sv} dictionary.
using Dict = std::map<std::string, Value>;

}  // namespace dbus

BASE_FMT_DISPLAY(dbus::ValueError);
