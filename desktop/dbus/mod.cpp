/*
 * Turns the wrapped errors into text, a cause and debug output, switching on kind_ to know which
 * variant alternative value_ holds.
 */
#include "dbus/mod.hpp"

namespace dbus {

std::string BusError::message() const {
  switch (kind_) {
    case Kind::Address:
      return std::get<ibus::AddressError>(value_).message();
    case Kind::InvalidVersion:
      return "Invalid GNOME shell version " + std::get<std::string>(value_);
    case Kind::Value:
      return std::get<ValueError>(value_).message();
    default:
      // Bus and Fdo both land here, since both factories store a ClientError. A new Kind holding
      // another type needs its own case, or std::get throws std::bad_variant_access.
      return std::get<ClientError>(value_).message();
  }
}

std::optional<base::Error> BusError::source() const {
  // Transparent: the wrapped error's cause (a client or value error has none of its own).
  if (kind_ == Kind::Address) return std::get<ibus::AddressError>(value_).source();
  return std::nullopt;
}

void BusError::fmt_debug(base::DebugFormatter& f) const {
  // Indexed by the enum's value, so the order must match Kind: InvalidVersion is 3.
  static constexpr const char* names[] = {"Address", "Bus", "Value", "InvalidVersion", "Fdo"};
  auto t = f.debug_tuple(names[static_cast<int>(kind_)]);
  std::visit([&](const auto& v) { t.field(v); }, value_);
  t.finish();
}

}  // namespace dbus
