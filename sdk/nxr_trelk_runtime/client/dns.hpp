#pragma once
// Host names resolved on the asynchronous runtime: each lookup runs the system resolver on the
// blocking pool (an IP literal is its one address, without a lookup).
//
//   SharedDnsResolver dns(RuntimeDnsResolver{});
//   auto addrs = co_await dns.resolve_dns("localhost").get();

#include <string_view>

#include "base/debug.hpp"
#include "nxr_trelk_runtime_api/client/dns.hpp"

namespace nxr_trelk_runtime::client::dns {

class RuntimeDnsResolver final : public nxr_trelk_runtime_api::client::dns::ResolveDns {
 public:
  void fmt_debug(base::DebugFormatter& f) const override { f.write("RuntimeDnsResolver"); }
  // Nothing starts before the future is first awaited.
  nxr_trelk_runtime_api::client::dns::DnsFuture resolve_dns(std::string_view name) const override;
};

}  // namespace nxr_trelk_runtime::client::dns
