#pragma once
// A shared-client handle for tests that talk to loopback peers with the test PKI's certificates:
// it trusts CA 1 only; NoProxies keeps the environment's proxies off the loopback traffic.

#include <optional>

#include "kiv_request/client.hpp"
#include "kiv_request/tls.hpp"
#include "test_support/env.hpp"
#include "test_support/https_server.hpp"

namespace kiv_nxr_common::testdata {

inline kiv_request::Client trusting_client() {
  kiv_request::tls::TrustSources sources;
  sources.builtin_roots = false;
  sources.system_certs = false;
  sources.custom_cert = test_support::pki().ca1;
  return kiv_request::Client(kiv_request::shared_client_options(kiv_request::tls::TlsConfig::build(sources)));
}

struct NoProxies {
  test_support::ScopedEnv env[8] = {{"ALL_PROXY", std::nullopt},   {"all_proxy", std::nullopt},
                                    {"HTTP_PROXY", std::nullopt},  {"http_proxy", std::nullopt},
                                    {"HTTPS_PROXY", std::nullopt}, {"https_proxy", std::nullopt},
                                    {"NO_PROXY", std::nullopt},    {"no_proxy", std::nullopt}};
};

}  // namespace kiv_nxr_common::testdata
