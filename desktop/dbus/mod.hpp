#pragma once
// The general error of the D-Bus module.

#include <optional>
#include <string>
#include <variant>

#include "base/error.hpp"
#include "dbus/connection.hpp"
#include "dbus/ibus.hpp"

namespace dbus {

class BusError {
 public:
  enum class Kind { Address, Bus, Value, InvalidVersion, Fdo };

  static BusError address(ibus::AddressError e) { return BusError(Kind::Address, std::move(e)); }
  static BusError bus(ClientError e) { return BusError(Kind::Bus, std::move(e)); }
  static BusError value(ValueError e) { return BusError(Kind::Value, std::move(e)); }
  static BusError invalid_version(std::string text) { return BusError(Kind::InvalidVersion, std::move(text)); }
  static BusError fdo(ClientError e) { return BusError(Kind::Fdo, std::move(e)); }

  Kind kind() const { return kind_; }
  // Address, Bus, Value and Fdo show the wrapped error's text (and report its cause as theirs);
  // InvalidVersion "Invalid GNOME shell version " and the text.
  std::string message() const;
  std::string to_string() const { return message(); }
  std::optional<base::Error> source() const;
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  BusError(Kind k, std::variant<ibus::AddressError, ClientError, ValueError, std::string> v) : kind_(k), value_(std::move(v)) {}
  Kind kind_;
  std::variant<ibus::AddressError, ClientError, ValueError, std::string> value_;
};

}  // namespace dbus

BASE_FMT_DISPLAY(dbus::BusError);
