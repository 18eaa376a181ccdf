#include "dbus/mod.hpp"

namespace dbus {

std::string BusError::message() const {
  switch (kind_) {
    case Kind::Address:
      return std::get<ibus::AddressError>(value_).message();
    case Kind::InvalidVersion:
      return "Invalid GNOME shell version " + std::get<std::string>(value_);
    default:
      return std::get<ClientError>(value_).message();
  }
}

std::optional<base::Error> BusError::source() const {
  if (kind_ == Kind::Address) return std::get<ibus::AddressError>(value_).source();
  if (const auto* e = std::get_if<ClientError>(&value_)) {
    (void)e;
    return std::nullopt;  // a client error has no cause of its own
  }
  return std::nullopt;
}

void BusError::fmt_debug(base::DebugFormatter& f) const {
  static constexpr const char* names[] = {"Address", "Bus", "Value", "InvalidVersion", "Fdo"};
  auto t = f.debug_tuple(names[static_cast<int>(kind_)]);
  std::visit([&](const auto& v) { t.field(v); }, value_);
  t.finish();
}

}  // namespace dbus
