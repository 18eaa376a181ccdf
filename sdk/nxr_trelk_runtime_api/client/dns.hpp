#pragma once
// The DNS resolver interface of the HTTP connector and its results.

#include <boost/asio/ip/address.hpp>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.hpp"
#include "nxr_trelk_runtime_api/shared.hpp"
#include "base/error.hpp"
#include "base/maybe_ready.hpp"

namespace nxr_trelk_runtime_api::client::dns {

using IpAddr = boost::asio::ip::address;

class ResolveDnsError {
 public:
  explicit ResolveDnsError(::base::BoxError source) : source_(std::move(source)) {}
  std::string message() const { return "failed to perform DNS lookup"; }
  const ::base::DynError* source() const { return source_.get(); }
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_struct("ResolveDnsError").field("source", source_).finish(); }
  std::string to_string() const { return message(); }

 private:
  ::base::BoxError source_;
};

// The addresses of a host, available now or still to be awaited.
using DnsFuture = ::base::MaybeReady<std::expected<std::vector<IpAddr>, ResolveDnsError>>;

class ResolveDns {
 public:
  virtual ~ResolveDns() = default;
  virtual void fmt_debug(::base::DebugFormatter& f) const = 0;
  virtual DnsFuture resolve_dns(std::string_view name) const = 0;
};

// The shared handle of a resolver.
class SharedDnsResolver : public shared::SharedHandle<ResolveDns> {
 public:
  using SharedHandle::SharedHandle;

  DnsFuture resolve_dns(std::string_view name) const { return inner_->resolve_dns(name); }
};

}  // namespace nxr_trelk_runtime_api::client::dns
