/*
 * Connects HttpsConnector to local TLS servers and checks what its ClientHello offers and which
 * certificates it turns down. open() makes one connection, with every name pointed at loopback,
 * and reduces the result to "ok" or the text of the error chain. For the offers, the server writes
 * its trace to a file, and client_hello() turns that into lists which the test compares in order.
 * For the refusals, a server gets a certificate that must not pass, or is reached by a name it
 * does not hold, and the error text is searched for the reason.
 */
#include "nxr_trelk_http_client/client/tls_connector.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "base/runtime.hpp"
#include "nxr_trelk_http_client/testdata/loopback.hpp"
#include "test_support/https_server.hpp"
#include "test_support/tempdir.hpp"

namespace nxr_trelk_http_client::client::tls {
namespace {

using testdata::SServer;

std::shared_ptr<const ClientConfig> config_trusting_ca1() {
  TlsContext c;
  // With the native roots off, the test CA is the only trust anchor, so the results do not depend
  // on the machine's certificate store.
  c.trust_store.native_roots_enabled = false;
  c.trust_store.custom_certs.push_back({test_support::TempDir::read(test_support::pki().ca1)});
  return *create_tls_client_config(c);
}

// The outcome of a connection to https://host:port: "ok", or the chain of the error.
// Every name is looked up as 127.0.0.1, so no query leaves the machine.
std::string open(const std::string& host, int port) {
  auto config = config_trusting_ca1();
  auto loopback = [](const std::string& name) -> std::expected<std::vector<tcp::IpAddr>, base::IoError> {
    boost::system::error_code ec;
    auto literal = boost::asio::ip::make_address(name, ec);
    return std::vector<tcp::IpAddr>{ec ? boost::asio::ip::make_address("127.0.0.1") : literal};
  };
  HttpsConnector https(tcp::TcpConnector(tcp::TcpSettings{}, loopback), config, {"http/1.1"});
  auto uri = base::Url::parse("https://" + host + ":" + std::to_string(port) + "/");
  auto conn = base::block_on(https.connect(*uri));
  if (conn) return "ok";
  return base::error_chain(base::Error::from(conn.error()));
}

// What `openssl s_server -trace` saw of the ClientHello: the suites (hex), the groups (codes),
// the signature schemes (hex) and whether a server name came.
struct Hello {
  std::vector<std::string> suites;
  std::vector<std::string> groups;
  std::vector<std::string> schemes;
  std::vector<std::string> key_shares;
  bool server_name = false;
};
// Works as a small state machine: a heading selects the section, the lines after it are matched
// with that section's pattern, and a line that does not fit closes it. An empty trace gives empty
// lists.
Hello client_hello(const std::string& trace) {
  Hello h;
  std::istringstream in(trace);
  std::string line;
  enum { None, Suites, Groups, Schemes, KeyShares } section = None;
  std::regex share_group(R"(NamedGroup: .*\((\d+)\))");
  // A suite is traced as two bytes, {0x13, 0x02}, and stored as "1302". The hex digits are upper
  // case here but lower case in the schemes' pattern.
  std::regex suite(R"(\{0x([0-9A-F]{2}), 0x([0-9A-F]{2})\})");
  std::regex group(R"(\((\d+)\)\s*$)");
  std::regex scheme(R"(\(0x([0-9a-f]{4})\)\s*$)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (line.find("ServerHello") != std::string::npos) break;  // the client's part is over
    if (line.find("cipher_suites (len=") != std::string::npos) {
      section = Suites;
      continue;
    }
    if (line.find("extension_type=supported_groups") != std::string::npos) {
      section = Groups;
      continue;
    }
    // The open parenthesis keeps the separate signature_algorithms_cert extension from matching.
    if (line.find("extension_type=signature_algorithms(") != std::string::npos) {
      section = Schemes;
      continue;
    }
    if (line.find("extension_type=key_share") != std::string::npos) {
      section = KeyShares;
      continue;
    }
    // A share covers several lines, so a line without a group must not end this section as it
    // would the others. Only the next extension's heading does, and that line goes on to the
    // checks below because it may be server_name itself.
    if (section == KeyShares) {
      // The shares' groups, up to the next extension.
      if (line.find("extension_type=") == std::string::npos) {
        if (std::regex_search(line, m, share_group)) h.key_shares.push_back(m[1].str());
        continue;
      }
      section = None;
    }
    if (line.find("extension_type=server_name") != std::string::npos) h.server_name = true;
    if (section == Suites && std::regex_search(line, m, suite)) {
      h.suites.push_back(m[1].str() + m[2].str());
    } else if (section == Groups && line.find("extension_type") == std::string::npos && std::regex_search(line, m, group)) {
      h.groups.push_back(m[1].str());
    } else if (section == Schemes && std::regex_search(line, m, scheme)) {
      h.schemes.push_back(m[1].str());
    } else {
      section = None;
    }
  }
  return h;
}

TEST(TlsWire, OffersTheSuitesAndGroupsInOrderAndNamesDnsHostsOnly) {
  for (std::string host : {"localhost", "127.0.0.1"}) {
    // Declared before the server, so it is destroyed after it: the server's trace file lives in
    // this directory.
    test_support::TempDir dir;
    SServer server(SServer::Options{{"-trace"}, std::nullopt, dir / "trace.txt"});
    EXPECT_EQ(open(host, server.port()), "ok") << host;
    // The handshake can finish on this side before the server has written its trace out; the pause
    // gives it time.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Hello hello = client_hello(test_support::TempDir::read(dir / "trace.txt"));
    std::erase(hello.suites, "00FF");  // the renegotiation signal the library always adds
    EXPECT_EQ(hello.suites, (std::vector<std::string>{"1302", "1301", "C02C", "C02B", "C030", "C02F", "CCA8"})) << host;
    // Group codes are decimal in the trace: 4588 is 0x11EC, the X25519MLKEM768 hybrid, then come
    // X25519 (29), P-256 (23) and P-384 (24). The only key share sent is the hybrid's.
    EXPECT_EQ(hello.groups, (std::vector<std::string>{"4588", "29", "23", "24"})) << host;
    EXPECT_EQ(hello.key_shares, (std::vector<std::string>{"4588"})) << host;
    EXPECT_EQ(hello.schemes, (std::vector<std::string>{"0503", "0403", "0603", "0807", "0806", "0805", "0804", "0601",
                                                       "0501", "0401"}))
        << host;
    EXPECT_EQ(hello.server_name, host == "localhost") << host;
  }
}

TEST(TlsWire, RefusesExpiredAndSelfSignedCertificates) {
  test_support::TempDir dir;
  const auto& pki = test_support::pki();
  test_support::ServerCert expired{dir / "expired.pem", dir / "expired.key"};
  ASSERT_EQ(test_support::run_program({"/usr/bin/python3", testdata::script_dir() + "expired_cert.py",
                                       pki.ca1.string(), pki.ca1_key.string(), expired.cert.string(), expired.key.string()}),
            0);
  // This one has the right name and is within its dates, which leaves the missing trust in its
  // issuer as the ground for refusal.
  test_support::ServerCert self{dir / "self.pem", dir / "self.key"};
  ASSERT_EQ(test_support::run_program({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                       "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", self.key.string(), "-out",
                                       self.cert.string(), "-days", "2", "-subj", "/CN=localhost", "-addext",
                                       "subjectAltName=DNS:localhost"}),
            0);
  {
    SServer server(SServer::Options{{}, expired, std::nullopt});
    EXPECT_NE(open("localhost", server.port()).find("invalid peer certificate: certificate has expired"), std::string::npos);
  }
  {
    SServer server(SServer::Options{{}, self, std::nullopt});
    EXPECT_NE(open("localhost", server.port()).find("invalid peer certificate: self-signed certificate"), std::string::npos)
        << open("localhost", server.port());
  }
  // No certificate is given here, so the server uses its default one, which passes for localhost.
  // wrong.test reaches the same loopback address through open(), and only the name is at odds.
  SServer server(std::vector<std::string>{});
  EXPECT_NE(open("wrong.test", server.port()).find("invalid peer certificate: hostname mismatch"), std::string::npos) << open("wrong.test", server.port());
}

TEST(TlsWire, RefusesWeakServerKeysAndDigestsNamingTheReason) {
  test_support::TempDir dir;
  const std::vector<std::string> p256{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"};
  struct Case {
    std::string name;
    std::vector<std::string> key;
    std::string digest;
    std::string expected;
  };
  // Each case changes one property: the RSA case keeps SHA-256, and the SHA-1 case keeps a P-256
  // key.
  const std::vector<Case> cases = {
      {"rsa1024", {"-newkey", "rsa:1024"}, "-sha256", "invalid peer certificate: EE certificate key too weak"},
      {"sha1", p256, "-sha1", "invalid peer certificate: CA signature digest algorithm too weak"},
  };
  for (const Case& c : cases) {
    // The server itself would refuse to use the weak ones at its default security level.
    SServer server(SServer::Options{{"-cipher", "DEFAULT:@SECLEVEL=0"}, testdata::ca1_cert(dir, c.name, c.key, c.digest),
                                    std::nullopt});
    const std::string outcome = open("localhost", server.port());
    EXPECT_NE(outcome.find(c.expected), std::string::npos) << c.name << ": " << outcome;
  }
}

}  // namespace
}  // namespace nxr_trelk_http_client::client::tls
