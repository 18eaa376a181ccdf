/*
 * Turns a host name into addresses by running lookup_host on the blocking pool and awaiting the
 * result. RuntimeDnsResolver leaves the work to the coroutine resolve, which wraps lookup failures
 * in ResolveDnsError.
 */
#include "nxr_trelk_runtime/client/dns.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "base/runtime.hpp"
#include "nxr_trelk_http_client/client/tcp.hpp"

namespace nxr_trelk_runtime::client::dns {

namespace {

using nxr_trelk_runtime_api::client::dns::IpAddr;
using nxr_trelk_runtime_api::client::dns::ResolveDnsError;
using Outcome = std::expected<std::vector<IpAddr>, ResolveDnsError>;

// Takes the name by value because the coroutine outlives the call, and the caller's string_view
// may be gone by the time it runs.
base::awaitable<Outcome> resolve(std::string name) {
  auto job = [name = std::move(name)] { return nxr_trelk_http_client::client::tcp::lookup_host(name); };
  std::expected<std::vector<IpAddr>, base::IoError> looked_up;
  try {
    auto running = base::spawn_blocking(job);
    looked_up = co_await std::move(running);
  } catch (const boost::system::system_error& e) {
    // An aborted operation is cancellation, not a failed lookup, so it is rethrown. The
    // std::exception handler below would otherwise turn it into a ResolveDnsError.
    if (e.code() == boost::asio::error::operation_aborted) throw;
    co_return std::unexpected(ResolveDnsError(base::BoxError(base::IoError::custom(base::IoErrorKind::Uncategorized, e.what()))));
  } catch (const std::exception& e) {
    co_return std::unexpected(ResolveDnsError(base::BoxError(base::IoError::custom(base::IoErrorKind::Uncategorized, e.what()))));
  }
  if (!looked_up) co_return std::unexpected(ResolveDnsError(base::BoxError(std::move(looked_up).error())));
  co_return std::move(*looked_up);
}

}  // namespace

nxr_trelk_runtime_api::client::dns::DnsFuture RuntimeDnsResolver::resolve_dns(std::string_view name) const {
  return resolve(std::string(name));
}

}  // namespace nxr_trelk_runtime::client::dns
