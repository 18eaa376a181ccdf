#include "nxr_trelk_http_client/client/tls.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/log.hpp"
#include "base/process.hpp"
#include "test_support/env.hpp"
#include "test_support/https_server.hpp"
#include "test_support/tempdir.hpp"
#include "nxr_trelk_http_client/testdata/loopback.hpp"

namespace nxr_trelk_http_client::client::tls {
namespace {

using testdata::connect_to;
using testdata::SServer;

std::string slurp(const std::filesystem::path& p) { return test_support::TempDir::read(p); }

TlsContext trusting_ca1() {
  TlsContext c;
  c.trust_store.native_roots_enabled = false;
  c.trust_store.custom_certs.push_back({slurp(test_support::pki().ca1)});
  return c;
}

// One blocking handshake: "TLSv1.3 TLS_AES_256_GCM_SHA384", or why it failed.
std::string handshake(const ClientConfig& config, int port, std::string_view host) {
  int fd = connect_to(port);
  if (fd < 0) return "connect failed";
  SSL* ssl = SSL_new(config.native());
  std::string out;
  if (auto prepared = prepare_connection(ssl, host); !prepared) {
    out = "prepare: " + prepared.error();
  } else {
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1) {
      out = std::string(SSL_get_version(ssl)) + " " + SSL_get_cipher_name(ssl);
    } else {
      long v = SSL_get_verify_result(ssl);
      out = v != X509_V_OK ? std::string("verify: ") + X509_verify_cert_error_string(v) : "handshake failed";
    }
  }
  SSL_free(ssl);
  ::close(fd);
  return out;
}

TEST(TlsConfig, NegotiatesOnlyTheChosenVersionsAndSuites) {
  auto config = create_tls_client_config(trusting_ca1());
  ASSERT_TRUE(config);
  struct Case {
    std::vector<std::string> server;
    std::string result_prefix;
  };
  const std::vector<Case> cases = {
      {{"-tls1_3"}, "TLSv1.3 TLS_AES_256_GCM_SHA384"},
      {{"-tls1_3", "-ciphersuites", "TLS_AES_128_GCM_SHA256"}, "TLSv1.3 TLS_AES_128_GCM_SHA256"},
      {{"-tls1_2"}, "TLSv1.2 ECDHE-"},
      {{"-tls1_3", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"}, "handshake failed"},
      {{"-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-SHA384"}, "handshake failed"},
      {{"-tls1_1", "-cipher", "ALL:@SECLEVEL=0"}, "handshake failed"},
  };
  // Each case gets its own server.
  for (const Case& c : cases) {
    SServer server(c.server);
    std::string r = handshake(**config, server.port(), "localhost");
    EXPECT_TRUE(r.starts_with(c.result_prefix)) << c.server[0] << (c.server.size() > 1 ? " " + c.server[2] : "")
                                               << ": " << r;
  }
}

TEST(TlsConfig, VerifiesTheChainAndTheName) {
  test_support::TlsServer server;
  auto config = create_tls_client_config(trusting_ca1());
  ASSERT_TRUE(config);
  EXPECT_TRUE(handshake(**config, server.port(), "localhost").starts_with("TLSv1.3"));
  EXPECT_TRUE(handshake(**config, server.port(), "127.0.0.1").starts_with("TLSv1.3"));
  EXPECT_EQ(handshake(**config, server.port(), "wrong-name.test"), "verify: hostname mismatch");
  EXPECT_EQ(handshake(**config, server.port(), "127.0.0.2"), "verify: IP address mismatch");
  TlsContext nothing;
  nothing.trust_store.native_roots_enabled = false;
  auto untrusting = create_tls_client_config(nothing);
  ASSERT_TRUE(untrusting);
  EXPECT_EQ(handshake(**untrusting, server.port(), "localhost"), "verify: unable to get local issuer certificate");
}

TEST(TlsConfig, SendsTheServerNameForDnsNamesOnly) {
  auto config = create_tls_client_config(trusting_ca1());
  ASSERT_TRUE(config);
  for (auto [host, sni] : std::vector<std::pair<std::string, const char*>>{
           {"example.com", "example.com"}, {"127.0.0.1", nullptr}, {"[::1]", nullptr}, {"::1", nullptr}}) {
    SSL* ssl = SSL_new((*config)->native());
    ASSERT_TRUE(prepare_connection(ssl, host)) << host;
    const char* got = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    if (sni == nullptr) {
      EXPECT_EQ(got, nullptr) << host;
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, sni);
    }
    SSL_free(ssl);
  }
  SSL* ssl = SSL_new((*config)->native());
  EXPECT_EQ(prepare_connection(ssl, "bad host").error(), "invalid DNS name bad host");
  EXPECT_FALSE(prepare_connection(ssl, ""));
  SSL_free(ssl);
}

TEST(TlsConfig, CustomCertificatesMustBeReadable) {
  for (std::string pem : {std::string("not a certificate"), std::string("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n")}) {
    TlsContext c;
    c.trust_store.native_roots_enabled = false;
    c.trust_store.custom_certs.push_back({pem});
    auto r = create_tls_client_config(c);
    ASSERT_FALSE(r) << pem;
    EXPECT_TRUE(r.error().message().starts_with("invalid TLS trust configuration: ")) << r.error().message();
  }
}

TEST(NativeRoots, HonourTheEnvironmentAndWarnWhenEmpty) {
  test_support::TempDir dir;
  auto empty = dir.write("empty.pem", "");
  auto broken = dir.write("broken.pem", slurp(test_support::pki().ca1) +
                                            "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  test_support::ScopedEnv no_dir("SSL_CERT_DIR", (dir / "no-such-dir").string());
  {
    test_support::ScopedEnv file("SSL_CERT_FILE", empty.string());
    base::log::ScopedCapture logs(base::log::Level::Warn);
    EXPECT_TRUE(load_native_roots().empty());
    EXPECT_TRUE(logs.contains("no native root CA certificates found!"));
  }
  {
    test_support::ScopedEnv file("SSL_CERT_FILE", broken.string());
    base::log::ScopedCapture logs(base::log::Level::Warn);
    EXPECT_EQ(load_native_roots().size(), 1u);
    EXPECT_TRUE(logs.contains("native root CA certificate loading errors: "));
    EXPECT_FALSE(logs.contains("no native root CA certificates found!"));
  }
  {
    test_support::ScopedEnv file("SSL_CERT_FILE", (dir / "missing.pem").string());
    test_support::ScopedEnv d("SSL_CERT_DIR", dir.path().string());  // empty.pem and broken.pem
    base::log::ScopedCapture logs(base::log::Level::Warn);
    EXPECT_EQ(load_native_roots().size(), 1u);
  }
}

}  // namespace
}  // namespace nxr_trelk_http_client::client::tls
