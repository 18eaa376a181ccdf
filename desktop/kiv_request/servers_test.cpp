#include "servers_test.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/runtime.hpp"

namespace kiv_request::testing {

namespace {

// Requests of the tests go straight to 127.0.0.1, whatever proxy the machine names.
[[maybe_unused]] const bool proxies_cleared = [] {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  return true;
}();

// The host names of these tests are among those the shared certificates are valid for.
static_assert(std::string_view(kAuthHost) == test_support::kTestHosts[0]);
static_assert(std::string_view(kSignHost) == test_support::kTestHosts[1]);
static_assert(std::string_view(kOtherHost) == test_support::kTestHosts[2]);

}  // namespace

std::shared_ptr<const tls::TlsConfig> trust(const std::optional<std::filesystem::path>& custom) {
  tls::TrustSources sources;
  sources.custom_cert = custom;
  return tls::TlsConfig::build(sources);
}

HttpResult fetch(const Client& client, Request request) { return base::block_on(client.send(std::move(request))); }

nlohmann::json echoed(const HttpResult& result) {
  if (!result) {
    ADD_FAILURE() << "request failed: " << result.error().message();
    return nlohmann::json::object();
  }
  return nlohmann::json::parse(result->body);
}

}  // namespace kiv_request::testing
