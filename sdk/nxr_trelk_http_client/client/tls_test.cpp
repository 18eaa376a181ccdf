/*
 * Tests the TLS client configuration and the crypto provider beneath it, mostly with real
 * handshakes against local servers. Three blocking helpers drive OpenSSL directly on a socket:
 * handshake() reports the version and suite or the failure, exchange() sends a request and
 * collects the reply, and negotiate() records the group and the number of ServerHellos.
 * client_hello() needs no server, since it captures the first message in memory. The provider
 * lives in a library context of its own, while the process's default context holds only the null
 * provider, so an algorithm fetched from the wrong context fails instead of passing unnoticed.
 */
#include "nxr_trelk_http_client/client/tls.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "base/log.hpp"
#include "base/process.hpp"
#include "test_support/child.hpp"
#include "test_support/env.hpp"
#include "test_support/https_server.hpp"
#include "test_support/openssl_conf.hpp"
#include "test_support/tempdir.hpp"
#include "nxr_trelk_http_client/testdata/loopback.hpp"
#include "tls_crypto_provider/provider.hpp"

namespace nxr_trelk_http_client::client::tls {
namespace {

// Nothing in this executable can fall back to the process's default library context: it holds
// the null provider alone, loaded before any test runs.
OSSL_PROVIDER* const kNullDefault = OSSL_PROVIDER_load(nullptr, "null");

using testdata::connect_to;
using testdata::SServer;

std::string slurp(const std::filesystem::path& p) { return test_support::TempDir::read(p); }

// Trusts the test CA alone; with the native roots on, the outcomes could vary with the machine.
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
  // The name is set before the handshake because it decides both the server name sent and the name
  // the certificate is checked against.
  if (auto prepared = prepare_connection(ssl, host); !prepared) {
    out = "prepare: " + prepared.error();
  } else {
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1) {
      out = std::string(SSL_get_version(ssl)) + " " + SSL_get_cipher_name(ssl);
    } else {
      // Tells a refused certificate from other failures: a wrong name gives "verify: hostname
      // mismatch", while having no suite in common leaves X509_V_OK and gives "handshake failed".
      long v = SSL_get_verify_result(ssl);
      out = v != X509_V_OK ? std::string("verify: ") + X509_verify_cert_error_string(v) : "handshake failed";
    }
  }
  // SSL_set_fd does not pass ownership of the descriptor on, so it is closed separately.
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
  // The first three servers share a version and a suite with the client. The others are limited to
  // a suite or a version the client does not offer, so the handshake has to fail. The TLS 1.2
  // prefix stops at "ECDHE-" because the rest depends on the server's choice.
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

// The server has one certificate for localhost and 127.0.0.1. The refusals change one thing at a
// time: first the name, then the address, then the trust.
TEST(TlsConfig, VerifiesTheChainAndTheName) {
  test_support::TlsServer server;
  auto config = create_tls_client_config(trusting_ca1());
  ASSERT_TRUE(config);
  EXPECT_TRUE(handshake(**config, server.port(), "localhost").starts_with("TLSv1.3"));
  EXPECT_TRUE(handshake(**config, server.port(), "127.0.0.1").starts_with("TLSv1.3"));
  EXPECT_EQ(handshake(**config, server.port(), "wrong-name.test"), "verify: hostname mismatch");
  EXPECT_EQ(handshake(**config, server.port(), "127.0.0.2"), "verify: IP address mismatch");
  // An empty trust store is no error when the configuration is made; it shows up in the handshake,
  // where no issuer can be found.
  TlsContext nothing;
  nothing.trust_store.native_roots_enabled = false;
  auto untrusting = create_tls_client_config(nothing);
  ASSERT_TRUE(untrusting);
  EXPECT_EQ(handshake(**untrusting, server.port(), "localhost"), "verify: unable to get local issuer certificate");
}

using testdata::ca1_cert;

TEST(TlsConfig, RefusesServerKeysAndSignaturesTheProviderDoesNotTake) {
  auto config = create_tls_client_config(trusting_ca1());
  ASSERT_TRUE(config);
  test_support::TempDir dir;
  const std::vector<std::string> p256{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"};
  struct Case {
    std::string name;
    std::vector<std::string> key;
    std::string digest;
    std::string expected;
  };
  // The p256 case is the control: the same key with SHA-256 passes, so the sha1 and sha512 cases
  // fail on the digest alone. SHA-512 is refused with a different text, as an algorithm that
  // cannot be found and not as one too weak.
  const std::vector<Case> cases = {
      {"p256", p256, "-sha256", "TLSv1.3"},
      {"rsa1024", {"-newkey", "rsa:1024"}, "-sha256", "verify: EE certificate key too weak"},
      {"sha1", p256, "-sha1", "verify: CA signature digest algorithm too weak"},
      {"sha512", p256, "-sha512", "verify: Cannot find certificate signature algorithm"},
  };
  for (const Case& c : cases) {
    // The server itself would refuse to use the weak ones at its default security level.
    SServer server(SServer::Options{{"-cipher", "DEFAULT:@SECLEVEL=0"}, ca1_cert(dir, c.name, c.key, c.digest),
                                    std::nullopt});
    // The handshake in the message runs only when the check fails, as a second connection to the
    // same server.
    EXPECT_TRUE(handshake(**config, server.port(), "localhost").starts_with(c.expected))
        << c.name << ": " << handshake(**config, server.port(), "localhost");
  }
}

// Needs no connection: the server name is read back from the SSL object after
// prepare_connection(). TLS allows only DNS names in that extension, so addresses, with or without
// brackets, must leave it unset and still be accepted.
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
  // Names that are no host at all are refused before any handshake: one with a space, with the
  // name in the error, and the empty one.
  SSL* ssl = SSL_new((*config)->native());
  EXPECT_EQ(prepare_connection(ssl, "bad host").error(), "invalid DNS name bad host");
  EXPECT_FALSE(prepare_connection(ssl, ""));
  SSL_free(ssl);
}

TEST(TlsConfig, CustomCertificatesMustBeReadable) {
  // The first text has no PEM block, the second has a block whose content is no certificate. Both
  // must fail when the configuration is made, not later in a handshake.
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
  // One good certificate followed by a bad block: the good one must still load, and the bad one is
  // reported.
  auto broken = dir.write("broken.pem", slurp(test_support::pki().ca1) +
                                            "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  // Points the directory at nothing, so that the next two blocks depend on SSL_CERT_FILE alone.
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
    // One certificate loaded together with an error: the errors are logged, but not the warning
    // about finding none.
    EXPECT_EQ(load_native_roots().size(), 1u);
    EXPECT_TRUE(logs.contains("native root CA certificate loading errors: "));
    EXPECT_FALSE(logs.contains("no native root CA certificates found!"));
  }
  {
    test_support::ScopedEnv file("SSL_CERT_FILE", (dir / "missing.pem").string());
    // Replaces the directory setting for this block only. The file is missing, so the single
    // certificate has to come from broken.pem, found by the directory scan.
    test_support::ScopedEnv d("SSL_CERT_DIR", dir.path().string());  // empty.pem and broken.pem
    base::log::ScopedCapture logs(base::log::Level::Warn);
    EXPECT_EQ(load_native_roots().size(), 1u);
  }
}

// A connection of the configuration to 127.0.0.1:port: after the handshake, `request` goes out
// and the reply is read to the end or until it holds `expected_len` bytes. The result starts
// with the suite number ("0x1302 ") or says what failed.
std::string exchange(const ClientConfig& config, int port, const std::string& request, std::size_t expected_len) {
  int fd = connect_to(port);
  if (fd < 0) return "connect failed";
  SSL* ssl = SSL_new(config.native());
  std::string out;
  // The order matters, since each step needs the one before it; the short circuit stops at the
  // first that fails.
  if (!prepare_connection(ssl, "localhost") || SSL_set_fd(ssl, fd) != 1 || SSL_connect(ssl) != 1) {
    out = "handshake failed";
  } else if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) != static_cast<int>(request.size())) {
    out = "write failed";
  } else {
    char code[8];
    // The protocol id is the two-byte suite number, so the text is six characters and its
    // terminator, within the eight of the buffer.
    std::snprintf(code, sizeof code, "0x%04X", SSL_CIPHER_get_protocol_id(SSL_get_current_cipher(ssl)));
    out = std::string(code) + " ";
    const std::size_t start = out.size();
    char buf[16384];
    // A server that reverses lines keeps the connection open, so the caller must say how much to
    // wait for. With SIZE_MAX the loop runs until the server closes or a read fails.
    while (out.size() - start < expected_len) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  SSL_free(ssl);
  ::close(fd);
  return out;
}

// Forty lines of a thousand letters each, more than two full records.
std::string letter_lines() {
  // 40 lines of 1001 bytes make 40040, past two full records of 16384. Each line starts seven
  // letters further on than the last ('a', then 'h'), so swapped neighbours would show.
  std::string text;
  for (int line = 0; line < 40; ++line) {
    for (int i = 0; i < 1000; ++i) text += static_cast<char>('a' + (line * 7 + i) % 26);
    text += '\n';
  }
  return text;
}

// `openssl s_server -rev` sends each line back reversed.
std::string reversed_lines(const std::string& text) {
  // Every line must end in a newline, as those of letter_lines() do.
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // Reverse iterators count from the end of the text: for "ab\ncd\n" the first line has start 0
    // and end 2, so the range runs from rbegin() + 4 to rbegin() + 6 and gives "ba".
    out.append(text.rbegin() + static_cast<std::ptrdiff_t>(text.size() - end),
               text.rbegin() + static_cast<std::ptrdiff_t>(text.size() - start));
    out += '\n';
    start = end + 1;
  }
  return out;
}

// A snapshot of how many contexts the provider has made per algorithm; two of them go to grown().
std::map<std::string, std::uint64_t> fetch_counts() {
  std::map<std::string, std::uint64_t> out;
  for (const auto& r : tls_crypto_provider::fetch_log()) out[r.algorithm] = r.contexts;
  return out;
}

// The provider's algorithms whose context count grew between two logs.
std::vector<std::string> grown(const std::map<std::string, std::uint64_t>& before,
                               const std::map<std::string, std::uint64_t>& after) {
  std::vector<std::string> out;
  for (const auto& [name, n] : after) {
    // An algorithm absent from the first log counts as zero there, so its first use is growth too.
    auto it = before.find(name);
    if (n > (it == before.end() ? 0 : it->second)) out.push_back(name);
  }
  return out;
}

TEST(TlsProvider, EverySuiteCarriesDataBothWaysAgainstTheEngineServer) {
  auto config = create_tls_client_config(trusting_ca1());
  ASSERT_TRUE(config);
  test_support::TempDir dir;
  // The ECDHE-RSA suites need a server with an RSA key; the ECDSA cases run with the server's
  // default certificate.
  const auto rsa = test_support::issue_server_cert(dir.path(), "rsa", {}, test_support::KeyType::Rsa2048);
  struct Case {
    std::vector<std::string> server;
    bool rsa_cert;
    std::string code;
    // What the provider made contexts for during the connection (beside what every one uses).
    std::vector<std::string> used;
  };
  const std::vector<Case> cases = {
      {{"-tls1_3", "-ciphersuites", "TLS_AES_256_GCM_SHA384"}, false, "0x1302",
       {"AES-256-GCM", "HMAC", "SHA2-384", "TLS13-KDF"}},
      {{"-tls1_3", "-ciphersuites", "TLS_AES_128_GCM_SHA256"}, false, "0x1301",
       {"AES-128-GCM", "HMAC", "SHA2-256", "TLS13-KDF"}},
      {{"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"}, false, "0xC02B", {"AES-128-GCM", "SHA2-256", "TLS1-PRF"}},
      {{"-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"}, false, "0xC02C", {"AES-256-GCM", "SHA2-384", "TLS1-PRF"}},
      {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, true, "0xC02F", {"AES-128-GCM", "SHA2-256", "TLS1-PRF"}},
      {{"-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384"}, true, "0xC030", {"AES-256-GCM", "SHA2-384", "TLS1-PRF"}},
      {{"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"}, true, "0xCCA8",
       {"ChaCha20-Poly1305", "SHA2-256", "TLS1-PRF"}},
  };
  const std::string request = letter_lines();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::vector<std::string> args = c.server;
    args.push_back("-rev");
    SServer::Options options{args, std::nullopt, std::nullopt};
    if (c.rsa_cert) options.cert = rsa;
    SServer server(options);
    // Taken right before the connection, so that contexts made for earlier cases do not count as
    // this one's.
    const auto before = fetch_counts();
    // One comparison covers both: the code shows which suite was agreed, and the reversed lines
    // show that data was encrypted and decrypted correctly in each direction.
    EXPECT_EQ(exchange(**config, server.port(), request, request.size()), c.code + " " + reversed_lines(request));
    const auto used = grown(before, fetch_counts());
    // Only a lower bound: other algorithms may have grown as well, but each of these must have.
    for (const std::string& name : c.used) {
      EXPECT_NE(std::find(used.begin(), used.end(), name), used.end()) << name << " not made";
    }
  }
}

TEST(TlsProvider, TheScriptingServerTalksToItInBothVersions) {
  auto config = create_tls_client_config(trusting_ca1());
  ASSERT_TRUE(config);
  // Longer than one record of 16384 bytes, so the request takes at least two.
  const std::string body(20000, 'q');
  const std::string request = "POST /echo HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  for (bool tls12 : {false, true}) {
    SCOPED_TRACE(tls12 ? "TLS 1.2" : "TLS 1.3");
    test_support::TlsServer::Options options{test_support::pki().cert1, test_support::pki().key1};
    options.tls12_only = tls12;
    test_support::TlsServer server(options);
    // The request asks for the connection to be closed, which is what ends a read without a length
    // limit.
    const std::string reply = exchange(**config, server.port(), request, SIZE_MAX);
    // The prefixes leave the suite to the server: "0xC02" fits C02B, C02C and C02F, and "0x130"
    // fits 1301 and 1302.
    EXPECT_TRUE(reply.starts_with(tls12 ? "0xC02" : "0x130")) << reply.substr(0, 40);
    EXPECT_NE(reply.find("HTTP/1.1 200"), std::string::npos);
    EXPECT_NE(reply.find("\"body\": \"" + body + "\""), std::string::npos);
    // A reply of many records.
    const std::string big = exchange(**config, server.port(),
                                     "GET /big?n=100000 HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", SIZE_MAX);
    // What follows the blank line is the body: the total length, less the position of the blank
    // line and its four bytes.
    EXPECT_EQ(big.size() - big.find("\r\n\r\n") - 4, 100000u);
  }
}

TEST(TlsProvider, TheConfigurationOffersEverySuiteAndNamesAMissingOne) {
  auto config = create_tls_client_config(trusting_ca1());
  ASSERT_TRUE(config);
  EXPECT_EQ(missing_cipher_suites((*config)->native()), "");
  // The counterexample: a context with three of the seven suites. The other four must be named, in
  // the client's order of preference. TLS 1.3 suites and those of TLS 1.2 are set by separate
  // calls, so both are narrowed.
  SSL_CTX* narrow = SSL_CTX_new_ex(tls_crypto_provider::library_context(), nullptr, TLS_client_method());
  ASSERT_NE(narrow, nullptr);
  ASSERT_EQ(SSL_CTX_set_ciphersuites(narrow, "TLS_AES_128_GCM_SHA256"), 1);
  ASSERT_EQ(SSL_CTX_set_cipher_list(narrow, "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256"), 1);
  EXPECT_EQ(missing_cipher_suites(narrow),
            "0x1302 (TLS_AES_256_GCM_SHA384), 0xC02C (ECDHE-ECDSA-AES256-GCM-SHA384), "
            "0xC030 (ECDHE-RSA-AES256-GCM-SHA384), 0xCCA8 (ECDHE-RSA-CHACHA20-POLY1305)");
  SSL_CTX_free(narrow);
}

// What one handshake with a line of data both ways (`s_server -rev`) showed: the version, the
// group it agreed on (a NamedGroup code), how many ServerHellos came (two after a
// HelloRetryRequest) and whether the line came back reversed.
struct Negotiated {
  // The initial values are also what a failed connection returns: no version, group 0 and no data.
  std::string version;
  unsigned group = 0;
  int server_hellos = 0;
  bool data = false;
};

void count_server_hellos(int write_p, int, int content_type, const void* buf, size_t len, SSL*, void* arg) {
  const auto* bytes = static_cast<const unsigned char*>(buf);
  // write_p is 0 for received messages, and the first byte of a handshake message is its type. A
  // HelloRetryRequest has the type of a ServerHello, so it is counted as one, and a retry makes
  // two.
  if (write_p == 0 && content_type == SSL3_RT_HANDSHAKE && len > 0 && bytes[0] == SSL3_MT_SERVER_HELLO) {
    ++*static_cast<int*>(arg);
  }
}

// OpenSSL returns a NID for groups it has one for, and otherwise the group's code with the
// TLSEXT_nid_unknown flag set. The mask takes that flag off and leaves 0x11ec for the hybrid. A
// group not listed gives 0, which no case expects.
unsigned group_code(int negotiated) {
  if ((negotiated & TLSEXT_nid_unknown) != 0) return static_cast<unsigned>(negotiated & 0xffff);
  switch (negotiated) {
    case NID_X25519: return 0x001d;
    case NID_X9_62_prime256v1: return 0x0017;
    case NID_secp384r1: return 0x0018;
    default: return 0;
  }
}

// `echo`: the server sends each line back reversed.
Negotiated negotiate(const ClientConfig& config, int port, bool echo = true) {
  Negotiated out;
  int fd = connect_to(port);
  if (fd < 0) return out;
  SSL* ssl = SSL_new(config.native());
  // Set before the handshake, since the messages to count arrive during it. The counter is a field
  // of out, which outlives the SSL object.
  SSL_set_msg_callback(ssl, count_server_hellos);
  SSL_set_msg_callback_arg(ssl, &out.server_hellos);
  if (prepare_connection(ssl, "localhost") && SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1) {
    out.version = SSL_get_version(ssl);
    out.group = group_code(SSL_get_negotiated_group(ssl));
    // A server that does not reverse lines would never send the expected answer, so only the
    // handshake is recorded.
    if (!echo) {
      SSL_free(ssl);
      ::close(fd);
      return out;
    }
    const std::string line = "tessil-handshake\n";
    char buf[64] = {};
    int got = 0;
    if (SSL_write(ssl, line.data(), static_cast<int>(line.size())) == static_cast<int>(line.size())) {
      // The reply may arrive in pieces; reading stops at the length of the line sent, at the end
      // of the stream or on an error.
      while (got < static_cast<int>(line.size())) {
        const int n = SSL_read(ssl, buf + got, static_cast<int>(sizeof buf) - got);
        if (n <= 0) break;
        got += n;
      }
    }
    // The newline stays last: rbegin() + 1 skips it, the rest is reversed to "ekahsdnah-lisset",
    // and a new one is added.
    const std::string reversed = std::string(line.rbegin() + 1, line.rend()) + "\n";
    out.data = std::string(buf, static_cast<size_t>(std::max(got, 0))) == reversed;
  }
  SSL_free(ssl);
  ::close(fd);
  return out;
}

// The provider's loadable test form beside the server's default provider. A sanitizer build's
// module needs the sanitizer's runtime, which the system's openssl does not load: there the
// hybrid is exercised in process only (the provider's own tests).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kModuleLoadable = false;
#else
constexpr bool kModuleLoadable = true;
#endif

std::vector<std::string> with_module(std::vector<std::string> args) {
  // The default provider has to be named too: once a provider is loaded explicitly, OpenSSL no
  // longer loads the default one by itself, and the server would lack its ordinary algorithms.
  args.insert(args.begin(), {"-provider-path", TLS_TEST_MODULE_DIR, "-provider", "tessil_tls_test_module",
                             "-provider", "default"});
  return args;
}

TEST(TlsProvider, OffersTheHybridFirstAndFallsBackThroughAHelloRetryRequest) {
  auto config = create_tls_client_config(trusting_ca1());
  ASSERT_TRUE(config);
  struct Case {
    std::string name;
    std::vector<std::string> server;
    std::string version;
    unsigned group;
    int server_hellos;
  };
  // In TLS 1.3 the client sends a key share for the hybrid only. A server that takes it answers at
  // once, with one ServerHello; one that wants another group must first ask for a new share, which
  // makes two. TLS 1.2 has no such retry, so it shows one in each case.
  const std::vector<Case> cases = {
      {"hybrid server", with_module({"-tls1_3", "-groups", "X25519MLKEM768:x25519"}), "TLSv1.3", 0x11ec, 1},
      {"plain server", {"-tls1_3"}, "TLSv1.3", 0x001d, 2},
      {"P-256 only", {"-tls1_3", "-groups", "P-256"}, "TLSv1.3", 0x0017, 2},
      {"P-384 only", {"-tls1_3", "-groups", "P-384"}, "TLSv1.3", 0x0018, 2},
      // TLS 1.2 never uses the hybrid, even from a server that has it.
      {"TLS 1.2", with_module({"-tls1_2", "-groups", "X25519MLKEM768:x25519"}), "TLSv1.2", 0x001d, 1},
      {"TLS 1.2 P-384", {"-tls1_2", "-groups", "P-384"}, "TLSv1.2", 0x0018, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases that need the module are recognised by its option and skipped where it cannot be
    // loaded; the others still run.
    const bool module = std::find(c.server.begin(), c.server.end(), "-provider-path") != c.server.end();
    if (module && !kModuleLoadable) continue;
    std::vector<std::string> args = c.server;
    args.push_back("-rev");
    SServer server(args);
    const Negotiated n = negotiate(**config, server.port());
    EXPECT_EQ(n.version, c.version);
    EXPECT_EQ(n.group, c.group);
    EXPECT_EQ(n.server_hellos, c.server_hellos);
    EXPECT_TRUE(n.data);
  }
}

TEST(TlsProvider, ThePythonServerAnswersTheHybridWithAHelloRetryRequest) {
  auto config = create_tls_client_config(trusting_ca1());
  ASSERT_TRUE(config);
  for (bool tls12 : {false, true}) {
    SCOPED_TRACE(tls12 ? "TLS 1.2" : "TLS 1.3");
    test_support::TlsServer::Options options{test_support::pki().cert1, test_support::pki().key1};
    options.tls12_only = tls12;
    test_support::TlsServer server(options);
    // Without the echo, because this server speaks HTTP and does not reverse lines.
    const Negotiated n = negotiate(**config, server.port(), false);
    EXPECT_EQ(n.version, tls12 ? "TLSv1.2" : "TLSv1.3");
    EXPECT_EQ(n.group, 0x001du);
    EXPECT_EQ(n.server_hellos, tls12 ? 1 : 2);
  }
}

// The fields of a TLS message, read in order; a field past its end is empty.
struct HelloFields {
  // A view into the caller's bytes, which must outlive this reader and those it returns.
  std::string_view rest;
  std::string_view take(std::size_t n) {
    // The length is cut to what is left, so a truncated message yields short or empty fields
    // instead of an exception from substr.
    const std::string_view field = rest.substr(0, std::min(n, rest.size()));
    rest.remove_prefix(field.size());
    return field;
  }
  // A vector with an `n`-byte length.
  HelloFields vector(std::size_t n) {
    // The length is big-endian: the bytes 00 08 give 0 * 256 + 8 = 8. Those eight bytes become a
    // reader of their own, and this one moves past them.
    std::size_t length = 0;
    for (unsigned char b : take(n)) length = length * 256 + b;
    return HelloFields{take(length)};
  }
};

// The ClientHello a context sends, with what differs from one hello to the next (the random,
// the session id, the key shares' keys) left out: one line for the version, the suites and the
// compression methods, then one for each extension in its order ("ext 000a 0008...\n").
std::string client_hello(SSL_CTX* ctx, std::optional<std::string_view> host) {
  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr) return "no connection";
  // Memory buffers take the place of a socket. The SSL object owns both after SSL_set_bio, so
  // SSL_free releases them.
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, BIO_new(BIO_s_mem()), out);
  std::string hello;
  if (!host || prepare_connection(ssl, *host)) {
    (void)SSL_connect(ssl);  // the hello goes out, then it waits for an answer that never comes
    char* data = nullptr;
    const long n = BIO_get_mem_data(out, &data);
    // Copied before SSL_free below, since data points into the buffer that call releases. If the
    // name was refused, hello stays empty and all the fields come out empty.
    hello.assign(data, static_cast<std::size_t>(std::max(n, 0L)));
  }
  SSL_free(ssl);
  auto hex = [](std::string_view bytes) {
    std::string text;
    for (unsigned char b : bytes) text += fmt::format("{:02x}", b);
    return text;
  };
  // After the record's header (5 bytes) and the handshake message's (4).
  HelloFields message{hello.size() > 9 ? std::string_view(hello).substr(9) : std::string_view()};
  std::string text = "version " + hex(message.take(2)) + "\n";
  message.take(32);   // the random
  message.vector(1);  // the session id
  text += "suites " + hex(message.vector(2).rest) + "\n";
  text += "compression " + hex(message.vector(1).rest) + "\n";
  HelloFields extensions = message.vector(2);
  while (!extensions.rest.empty()) {
    const std::string type = hex(extensions.take(2));
    HelloFields body = extensions.vector(2);
    text += "ext " + type + " ";
    // Only the key shares vary between hellos; the other extensions are printed whole, including
    // any length field inside their body.
    if (type != "0033") {
      text += hex(body.rest) + "\n";
      continue;
    }
    // key_share: the groups of the shares, without their keys.
    HelloFields shares = body.vector(2);
    while (!shares.rest.empty()) {
      text += hex(shares.take(2)) + ",";
      // Read only to move past the key; the next share begins after it.
      shares.vector(2);
    }
    text += "\n";
  }
  return text;
}

// The client sets its own suites, groups, signature schemes and versions: a system-wide policy
// in the OpenSSL configuration, which libssl applies to every context it makes whatever its
// library context, changes nothing in its ClientHello. A context that sets nothing, on OpenSSL's
// own provider, shows that the policy did reach the process: it offers the policy's groups.
TEST(TlsProvider, TheClientHelloIsTheSameUnderASystemPolicy) {
  // OpenSSL reads its configuration once, when the library starts, so each policy needs a fresh
  // process. The test runs itself again as a child with the environment to try, and the child
  // takes this branch.
  if (test_support::in_child()) {
    TlsContext context;
    context.trust_store.native_roots_enabled = false;
    auto config = create_tls_client_config(context);
    ASSERT_TRUE(config);
    test_support::child_report("hello", client_hello((*config)->native(), "cardo-auth.test"));
    // A context of its own is needed because the process's default one holds only the null
    // provider, which has no algorithms to offer.
    OSSL_LIB_CTX* stock = OSSL_LIB_CTX_new();
    OSSL_PROVIDER* provider = OSSL_PROVIDER_load(stock, "default");
    SSL_CTX* bare = SSL_CTX_new_ex(stock, nullptr, TLS_client_method());
    ASSERT_NE(bare, nullptr);
    test_support::child_report("bare", client_hello(bare, std::nullopt));
    SSL_CTX_free(bare);
    OSSL_PROVIDER_unload(provider);
    OSSL_LIB_CTX_free(stock);
    // The child must stop here, or it would go on to start children itself.
    return;
  }
  auto hello_under = [](const std::map<std::string, std::string>& env) {
    auto r = test_support::run_current_test_in_child(env);
    EXPECT_EQ(r.status, 0) << r.output;
    return std::pair{r.values["hello"], r.values["bare"]};
  };
  // The baseline that the hello of each later case has to equal exactly.
  const auto [plain, plain_bare] = hello_under({{"OPENSSL_CONF", test_support::peer_openssl_conf().string()}});
  ASSERT_NE(plain, "");
  // What the client decides: its suites, its groups, and a share of the hybrid alone.
  EXPECT_NE(plain.find("suites 13021301c02cc02bc030c02fcca8"), std::string::npos) << plain;
  EXPECT_NE(plain.find("ext 000a 000811ec001d00170018"), std::string::npos) << plain;
  EXPECT_NE(plain.find("ext 0033 11ec,\n"), std::string::npos) << plain;

  // The policy of a distribution names P-521, which the crypto provider lacks, so libssl drops
  // its group list on the provider's library context; a narrower one the provider can take in
  // full reaches everything the client sets.
  test_support::TempDir dir;
  // Narrows the suites, groups, signature schemes and lowest version at once, so a setting the
  // client left to the library would differ from the baseline.
  const auto narrow = dir.write("narrow.cnf",
                                "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = narrow\n"
                                "[narrow]\nCipherString = ECDHE-RSA-AES128-GCM-SHA256\n"
                                "Ciphersuites = TLS_AES_128_GCM_SHA256\nGroups = P-384:X25519\n"
                                "SignatureAlgorithms = ECDSA+SHA256:RSA-PSS+SHA256\nMinProtocol = TLSv1.3\n");
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    // What the context that sets nothing offers under it: the policy is in force.
    std::vector<std::string> bare;
  };
  // The last case has no lines for the bare context because the machine's configuration is not
  // known in advance; only the client's hello is compared there.
  const std::vector<Case> cases = {
      {"a distribution's policy",
       {{"OPENSSL_CONF", test_support::openssl_policy_conf().string()}},
       {"ext 000a 0008001800190017001d\n"}},  // P-384, P-521, P-256, X25519
      {"a narrow policy",
       {{"OPENSSL_CONF", narrow.string()}},
       {"suites 130100ff\n", "ext 000a 00040018001d\n", "ext 000d 000404030804\n", "ext 002b 020304\n"}},
      {"the machine's own configuration", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [hello, bare] = hello_under(c.env);
    EXPECT_EQ(hello, plain);
    for (const std::string& line : c.bare) {
      EXPECT_NE(bare.find(line), std::string::npos) << line << " not in\n" << bare;
      // The line must be missing from the baseline's bare context too; otherwise finding it under
      // the policy would not show that the policy took effect.
      EXPECT_EQ(plain_bare.find(line), std::string::npos) << line << " also in\n" << plain_bare;
    }
  }
}

TEST(TlsProvider, TakesEachKindOfServerKeyInBothVersions) {
  auto config = create_tls_client_config(trusting_ca1());
  ASSERT_TRUE(config);
  test_support::TempDir dir;
  struct Case {
    std::string name;
    std::vector<std::string> key;
  };
  // The keys differ and the digest does not, so a failure points at the kind of key.
  const std::vector<Case> cases = {
      {"rsa2048", {"-newkey", "rsa:2048"}},
      {"p256", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"}},
      {"p384", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:secp384r1"}},
      {"ed25519", {"-newkey", "ed25519"}},
  };
  for (const Case& c : cases) {
    // Issued once for each key and used for both versions.
    const auto cert = ca1_cert(dir, c.name, c.key, "-sha256");
    for (const char* version : {"-tls1_3", "-tls1_2"}) {
      SCOPED_TRACE(c.name + " " + version);
      SServer server(SServer::Options{{version, "-rev"}, cert, std::nullopt});
      // The line sent back proves more than the handshake: the keys derived on both sides also
      // carry data.
      const Negotiated n = negotiate(**config, server.port());
      EXPECT_EQ(n.version, std::string(version) == "-tls1_3" ? "TLSv1.3" : "TLSv1.2");
      EXPECT_TRUE(n.data);
    }
  }
}

// Checks the separation from both sides: the provider is loaded in its own context and absent from
// the process's default one, and OpenSSL's default provider is in neither.
TEST(TlsProvider, StaysOutOfTheProcesssDefaultContext) {
  auto config = create_tls_client_config(trusting_ca1());
  ASSERT_TRUE(config);
  EXPECT_EQ(OSSL_PROVIDER_available(nullptr, tls_crypto_provider::kProviderName), 0);
  EXPECT_EQ(OSSL_PROVIDER_available(tls_crypto_provider::library_context(), tls_crypto_provider::kProviderName), 1);
  EXPECT_EQ(OSSL_PROVIDER_available(tls_crypto_provider::library_context(), "default"), 0);
  // Loading the null provider explicitly is what keeps OpenSSL from loading its default provider
  // on first use, so the next check rests on that load having succeeded.
  ASSERT_NE(kNullDefault, nullptr);
  EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "default"), 0);
}

}  // namespace
}  // namespace nxr_trelk_http_client::client::tls
