// The transient-error classifier on what the pooled connector reports when a real HTTP/2 peer
// breaks the protocol (the scripted server writes the offending frames by hand after a normal
// TLS + ALPN "h2" handshake).

#include <gtest/gtest.h>

#include "base/runtime.hpp"
#include "nxr_trelk_http_client/client.hpp"
#include "nxr_trelk_http_client/testdata/loopback.hpp"
#include "nxr_trelk_runtime/client/retries/classifiers.hpp"
#include "nxr_trelk_runtime_api/testdata/components.hpp"
#include "test_support/https_server.hpp"
#include "test_support/tempdir.hpp"

namespace {

using namespace nxr_trelk_runtime::client::retries::classifiers;
using nxr_trelk_runtime_api::client::interceptors::context::Error;
using nxr_trelk_runtime_api::client::interceptors::context::Input;
using nxr_trelk_runtime_api::client::result::ConnectorError;
using Orch = nxr_trelk_runtime_api::client::orchestrator::OrchestratorError<Error>;
namespace client = nxr_trelk_http_client::client;

// The connector's failure for GET `url`, if it failed.
std::optional<ConnectorError> failure_of(const client::Connector& connector, const std::string& url) {
  nxr_trelk_runtime_api::http::Request r;
  EXPECT_TRUE(r.set_uri(url));
  auto outcome = base::block_on(connector.call(std::move(r)).get());
  // Success becomes an empty optional, so the caller can assert that a failure took place before
  // it looks at the error.
  if (outcome) return std::nullopt;
  return std::move(outcome).error();
}

TEST(TransientErrorClassifierOnLoopback, AnHttp2ProtocolErrorTheClientFoundIsNotTransientAGoawayIs) {
  client::tls::TlsContext trust;
  // With the native roots off, ca1 is the one root the client accepts, so the handshake does not
  // depend on what the machine has installed.
  trust.trust_store.native_roots_enabled = false;
  trust.trust_store.custom_certs.push_back({test_support::TempDir::read(test_support::pki().ca1)});
  auto connector = client::ConnectorBuilder().tls_provider(trust).build();
  nxr_trelk_http_client::testdata::PyServer server(nxr_trelk_http_client::testdata::h2_server_args(), "h2_server.py");
  struct Case {
    std::string path;
    bool transient;
  };
  for (const Case& c : {Case{"/break?frame=window", false}, Case{"/break?frame=data0&close=1", false},
                        Case{"/break?frame=oversized", false}, Case{"/goaway", true}}) {
    auto error = failure_of(connector, server.url(c.path, "https"));
    // An unexpected success has to end the test here, because the lines below dereference the
    // optional, which is undefined when it is empty.
    ASSERT_TRUE(error) << c.path;
    // The text is built before the error is moved into the context below; after that move `*error`
    // no longer holds anything to print in the failure messages.
    std::string chain = base::error_chain(base::Error::from(*error));
    InterceptorContext ctx(Input::erase(0));
    ctx.fail(Orch::connector(std::move(*error)));
    RetryAction verdict = classify_transient(ctx);
    if (c.transient) {
      EXPECT_EQ(verdict.to_string(), RetryAction::transient_error().to_string()) << c.path << ": " << chain;
    } else {
      EXPECT_EQ(verdict.to_string(), RetryAction::no_action_indicated().to_string()) << c.path << ": " << chain;
      // Other failures, a connector user error for one, also end in no action. Finding this text
      // in the chain ties the verdict to the HTTP/2 connection, so a case cannot pass because the
      // request broke somewhere else.
      EXPECT_NE(chain.find("http2 connection error: "), std::string::npos) << chain;
    }
  }
}

}  // namespace
