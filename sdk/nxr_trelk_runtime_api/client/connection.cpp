/*
 * Formats socket addresses, builds and poisons connection metadata, and runs the locked slot
 * through which a retriever hands that metadata out. Copies of a capture lock the same mutex, but
 * poisoning acts on metadata already handed out and takes no slot lock.
 */
#include "nxr_trelk_runtime_api/client/connection.hpp"

#include "base/log.hpp"
#include "base/panic.hpp"

namespace nxr_trelk_runtime_api::client::connection {

namespace {
constexpr std::string_view log_target = "nxr_trelk_runtime_api::client::connection";
constexpr std::string_view kPoisonHelp = "https://docs.orvane.dev/sdk/troubleshooting/connection-errors";
}  // namespace

std::string SocketAddr::to_string() const {
  // A colon marks an IPv6 text, which needs brackets to keep its own colons apart from the port:
  // "::1" with 443 gives "[::1]:443".
  if (ip.find(':') != std::string::npos) return fmt::format("[{}]:{}", ip, port);
  return fmt::format("{}:{}", ip, port);
}

void ConnectionMetadata::poison() const {
  KIV_INFO({{"see_for_more_info", kPoisonHelp}},
           "Connection encountered an issue and should not be re-used. Marking it for closure");
  (*poison_fn_)();
}

void ConnectionMetadata::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("TrelkConnection")
      .field("is_proxied", is_proxied_)
      .field("remote_addr", remote_addr_)
      .field("local_addr", local_addr_)
      .finish();
}

ConnectionMetadata ConnectionMetadataBuilder::build() && {
  // Tests whether the flag was set, not its value, so `proxied(false)` passes.
  if (!is_proxied_) ::base::panic("is_proxied should be set for ConnectionMetadata");
  if (!poison_fn_) ::base::panic("poison_fn should be set for ConnectionMetadata");
  ConnectionMetadata m;
  m.is_proxied_ = *is_proxied_;
  m.remote_addr_ = std::move(remote_addr_);
  m.local_addr_ = std::move(local_addr_);
  m.poison_fn_ = std::move(poison_fn_);
  return m;
}

void CaptureTrelkConnection::set_connection_retriever(Retriever retriever) {
  // Declared outside the locked block so that the old retriever is destroyed after the unlock;
  // destroying its captures may run code that uses this same slot.
  std::optional<Retriever> previous;
  {
    std::lock_guard lock(slot_->mutex);
    previous = std::exchange(slot_->retriever, std::move(retriever));
  }
}

std::optional<ConnectionMetadata> CaptureTrelkConnection::get() const {
  std::lock_guard lock(slot_->mutex);
  if (!slot_->retriever) {
    KIV_DEBUG("no loader was set on the CaptureTrelkConnection");
    return std::nullopt;
  }
  return (*slot_->retriever)();
}

}  // namespace nxr_trelk_runtime_api::client::connection
