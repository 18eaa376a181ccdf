#pragma once
// Finding and opening the IBus bus: "IBUS_ADDRESS", else the address files in
// ~/.config/ibus/bus, tried one after the other in directory order.
//
//   auto conn = co_await dbus::ibus::connect_to_ibus_daemon(*ctx);

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/awaitable.hpp"
#include "base/error.hpp"
#include "dbus/connection.hpp"
#include "kiv_os_shim/context.hpp"

namespace dbus::ibus {

class AddressError {
 public:
  enum class Kind { Io, NoHomeDirectory, Bus, NoAddressFound };

  static AddressError io(base::IoError e) { return AddressError(Kind::Io, std::move(e), std::nullopt); }
  static AddressError no_home_directory() { return AddressError(Kind::NoHomeDirectory, std::nullopt, std::nullopt); }
  static AddressError bus(ClientError e) { return AddressError(Kind::Bus, std::nullopt, std::move(e)); }
  static AddressError no_address_found() { return AddressError(Kind::NoAddressFound, std::nullopt, std::nullopt); }

  Kind kind() const { return kind_; }
  // The wrapped error's own text, or "No home directory found" / "No address found".
  std::string message() const;
  std::string to_string() const { return message(); }
  // The wrapped error of Io and Bus.
  std::optional<base::Error> source() const;
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  AddressError(Kind k, std::optional<base::IoError> io, std::optional<ClientError> bus)
      : kind_(k), io_(std::move(io)), bus_(std::move(bus)) {}
  Kind kind_;
  std::optional<base::IoError> io_;
  std::optional<ClientError> bus_;
};

// The address line of an address file's text: lines are skipped up to the first that starts with
// an upper-case letter; from there the first line "IBUS_ADDRESS = value" (split at the first
// "=", both sides trimmed of white space) gives the value.
std::optional<std::string> address_from_text(std::string_view text);

base::awaitable<std::expected<std::string, AddressError>> parse_address_from_file(const kiv_os_shim::Context& ctx,
                                                                                   std::filesystem::path path);
base::awaitable<std::expected<std::shared_ptr<Connection>, AddressError>> connect_to_bus_address(std::string address);
base::awaitable<std::expected<std::shared_ptr<Connection>, AddressError>> connect_to_ibus_daemon(
    const kiv_os_shim::Context& ctx);

}  // namespace dbus::ibus

BASE_FMT_DISPLAY(dbus::ibus::AddressError);
