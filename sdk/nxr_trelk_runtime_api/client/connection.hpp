#pragma once
// What is known of the HTTP connection that carried a request, and the shared slot through
// which the connector publishes it to the connection-poisoning interceptor.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/debug.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_trelk_runtime_api::client::connection {

// An IP address (in its text form) and a port: "127.0.0.1:443", "[::1]:443".
struct SocketAddr {
  std::string ip;
  std::uint16_t port = 0;

  std::string to_string() const;
  void fmt_debug(::base::DebugFormatter& f) const { f.write(to_string()); }
  bool operator==(const SocketAddr&) const = default;
};

class ConnectionMetadataBuilder;

class ConnectionMetadata {
 public:
  static ConnectionMetadataBuilder builder();

  bool is_proxied() const { return is_proxied_; }
  const std::optional<SocketAddr>& remote_addr() const { return remote_addr_; }
  const std::optional<SocketAddr>& local_addr() const { return local_addr_; }

  // Marks the connection for closure: logs why, then calls the poison function. Every call
  // does both.
  void poison() const;

  // TrelkConnection { is_proxied: .., remote_addr: .., local_addr: .. } (the poison function
  // is not shown)
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  friend class ConnectionMetadataBuilder;
  ConnectionMetadata() = default;

  bool is_proxied_ = false;
  std::optional<SocketAddr> remote_addr_;
  std::optional<SocketAddr> local_addr_;
  std::shared_ptr<const std::function<void()>> poison_fn_;
};

class ConnectionMetadataBuilder {
 public:
  ConnectionMetadataBuilder() = default;

  ConnectionMetadataBuilder proxied(bool is_proxied) && {
    is_proxied_ = is_proxied;
    return std::move(*this);
  }
  void set_proxied(std::optional<bool> is_proxied) { is_proxied_ = is_proxied; }
  void set_local_addr(std::optional<SocketAddr> addr) { local_addr_ = std::move(addr); }
  void set_remote_addr(std::optional<SocketAddr> addr) { remote_addr_ = std::move(addr); }
  ConnectionMetadataBuilder local_addr(SocketAddr addr) && {
    local_addr_ = std::move(addr);
    return std::move(*this);
  }
  ConnectionMetadataBuilder remote_addr(SocketAddr addr) && {
    remote_addr_ = std::move(addr);
    return std::move(*this);
  }
  // A thread-safe function that makes the pool close the connection instead of reusing it.
  void set_poison_fn(std::optional<std::function<void()>> fn) {
    poison_fn_ = fn ? std::make_shared<const std::function<void()>>(std::move(*fn)) : nullptr;
  }
  ConnectionMetadataBuilder poison_fn(std::function<void()> fn) && {
    set_poison_fn(std::move(fn));
    return std::move(*this);
  }

  // Both the proxy flag and the poison function must have been set: the connectors always set
  // them, so a missing one is a broken invariant.
  ConnectionMetadata build() &&;

 private:
  std::optional<bool> is_proxied_;
  std::optional<SocketAddr> remote_addr_;
  std::optional<SocketAddr> local_addr_;
  std::shared_ptr<const std::function<void()>> poison_fn_;
};

inline ConnectionMetadataBuilder ConnectionMetadata::builder() { return ConnectionMetadataBuilder(); }

// A slot shared by its copies, made for each attempt: the connector installs a retriever of
// the attempt's connection, the interceptor asks it. The retriever runs under the slot's lock,
// so it must not use the same capture.
class CaptureTrelkConnection {
 public:
  using Storer = nxr_trelk_types::config_bag::StoreReplace<CaptureTrelkConnection>;
  using Retriever = std::function<std::optional<ConnectionMetadata>()>;

  CaptureTrelkConnection() : slot_(std::make_shared<Slot>()) {}

  // Installs the retriever, releasing the one installed before.
  void set_connection_retriever(Retriever retriever);
  // The metadata of the current connection, or none (logged when no retriever was installed).
  std::optional<ConnectionMetadata> get() const;

  void fmt_debug(::base::DebugFormatter& f) const { f.write("CaptureTrelkConnection"); }

 private:
  struct Slot {
    std::mutex mutex;
    std::optional<Retriever> retriever;
  };
  std::shared_ptr<Slot> slot_;
};

}  // namespace nxr_trelk_runtime_api::client::connection
