/*
 * Checks the trust store by counting its certificates, by real handshakes with local HTTPS servers
 * under a private PKI, and by the log records that bad custom files leave. System stores differ
 * between machines, so counts are compared with a base count taken in the same test instead of
 * fixed numbers. The last tests cover where the custom certificate path comes from, ending with
 * the process-wide client in a child process.
 */
#include "kiv_request/tls.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/log.hpp"
#include "kiv_request/builtin_roots.hpp"
#include "kiv_request/client.hpp"
#include "kiv_settings/state.hpp"
#include "kiv_settings/testdata/globals.hpp"
#include "servers_test.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_request {
namespace {

using testing::fetch;
using testing::pki;
using testing::TlsServer;
using testing::trust;

std::string read(const std::filesystem::path& p) { return test_support::TempDir::read(p); }

// The temporary shared_ptr lives until the end of the full expression, so the store still exists
// while it is counted.
std::size_t count_of(const tls::TrustSources& sources) { return tls::TlsConfig::build(sources)->certificate_count(); }

Client client_with(std::shared_ptr<const tls::TlsConfig> config) {
  ClientOptions o;
  o.tls = std::move(config);
  return Client(std::move(o));
}

TEST(BuiltinRoots, AreTheMozillaSetOfTheBuildMachine) {
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator("/usr/share/ca-certificates/mozilla")) {
    if (e.path().extension() == ".crt") ++files;
  }
  // Keeps the comparison below from passing as 0 == 0 when the directory holds no certificates.
  ASSERT_GT(files, 100u);
  EXPECT_EQ(tls::builtin_roots().size(), files);
  // Every one of them parses and lands in the store.
  EXPECT_EQ(count_of({.builtin_roots = true, .system_certs = false, .custom_cert = std::nullopt}), files);
}

TEST(TrustStore, HoldsBuiltinAndSystemCertificatesWithoutACustomFile) {
  std::size_t builtin = count_of({.builtin_roots = true, .system_certs = false, .custom_cert = std::nullopt});
  std::size_t system = count_of({.builtin_roots = false, .system_certs = true, .custom_cert = std::nullopt});
  std::size_t both = count_of({});
  EXPECT_GT(system, 0u);
  // The two sources may overlap and the store keeps one copy of each certificate. With 140 builtin
  // and 150 system certificates, the result lies between 150, when one set contains the other, and
  // 290, when they share none.
  EXPECT_GE(both, std::max(builtin, system));
  EXPECT_LE(both, builtin + system);
}

TEST(TrustStore, CustomFileAddsEveryCertificateAndIgnoresKeys) {
  test_support::TempDir dir;
  // The key sits between the two certificates, so the second is counted only if the walk continues
  // past a skipped section.
  auto mixed = dir.write("mixed.pem", read(pki().ca1) + read(pki().ca1_key) + read(pki().ca2));
  base::log::ScopedCapture capture;
  std::size_t base_count = count_of({});
  EXPECT_EQ(count_of({.custom_cert = mixed}), base_count + 2);
  // Skipping the key is not an error and must leave no log record.
  EXPECT_TRUE(capture.records().empty());

  // Both issuers are trusted.
  auto client = client_with(trust(mixed));
  TlsServer one;
  // The second server presents the other certificate pair, so each of the two CAs in the file has
  // to verify a handshake, which the count alone would not show.
  TlsServer two({pki().cert2, pki().key2});
  EXPECT_TRUE(fetch(client, one.url("/echo")).has_value());
  EXPECT_TRUE(fetch(client, two.url("/echo")).has_value());
}

TEST(TrustStore, BadSectionsAreLoggedAndLaterCertificatesStillCount) {
  test_support::TempDir dir;
  struct Case {
    const char* name;
    std::string bad;
    const char* message;
  };
  // The first case fails while the PEM text is decoded, and so reaches bad_section. The second is
  // valid base64, but its bytes are not a certificate, so it fails in add_der; hence the different
  // messages.
  const Case cases[] = {
      {"bad base64", "-----BEGIN CERTIFICATE-----\n!!!! not base64 !!!!\n-----END CERTIFICATE-----\n",
       "Failed to parse cert"},
      {"bad certificate", "-----BEGIN CERTIFICATE-----\naGVsbG8gd29ybGQ=\n-----END CERTIFICATE-----\n",
       "Failed to add custom cert"},
  };
  std::size_t base_count = count_of({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bad section comes first, so the count of base plus one needs the walk to recover and
    // reach the good certificate.
    auto path = dir.write(std::string(c.name) + ".pem", c.bad + read(pki().ca1));
    base::log::ScopedCapture capture;
    EXPECT_EQ(count_of({.custom_cert = path}), base_count + 1);
    auto records = capture.records();
    // Refusals among builtin and system certificates are silent, so the single record must come
    // from the custom file.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, c.message);
    EXPECT_EQ(records[0].level, base::log::Level::Error);
    EXPECT_EQ(records[0].field("path"), path.string());
    EXPECT_FALSE(records[0].field("err").empty());
  }
}

TEST(TrustStore, UnreadableCustomFilesAreLoggedAndTheClientStillWorks) {
  test_support::TempDir dir;
  std::filesystem::create_directory(dir / "a-directory");
  struct Case {
    std::filesystem::path path;
    const char* message;
  };
  // One path for each value of ReadFailure::at_open, which selects the message.
  const Case cases[] = {
      {dir / "missing.pem", "Failed to open cert at"},
      {dir / "a-directory", "Failed to parse cert"},  // opens, then every read fails: once, no loop
  };
  TlsServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    base::log::ScopedCapture capture;
    auto config = trust(c.path);
    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, c.message);
    EXPECT_EQ(records[0].field("path"), c.path.string());
    // The operating system's own error text must reach the log, not just the fixed message.
    EXPECT_NE(records[0].field("err").find("os error"), std::string::npos);
    // The client is built; it refuses the private CA and would reach public sites.
    auto result = fetch(client_with(config), server.url("/echo"));
    ASSERT_FALSE(result.has_value());
    // A Tls error, rather than a connection error, shows that the client got as far as the
    // handshake.
    EXPECT_EQ(result.error().kind(), HttpError::Kind::Tls);
  }
}

TEST(Handshake, PrivateCaIsRefusedByDefaultAndAcceptedAsCustomCert) {
  TlsServer server;
  auto refused = fetch(client_with(trust()), server.url("/echo"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), HttpError::Kind::Tls) << refused.error().message();

  // Server and URL are the same as above; the added CA is the one difference, so it alone explains
  // the success.
  auto accepted = fetch(client_with(trust(pki().ca1)), server.url("/echo"));
  ASSERT_TRUE(accepted.has_value()) << accepted.error().message();
  EXPECT_EQ(accepted->status, 200);
}

TEST(Handshake, HostNameIsChecked) {
  TlsServer server;
  ClientOptions o;
  o.tls = trust(pki().ca1);
  o.resolve = {fmt::format("unlisted.test:{}:127.0.0.1", server.port())};
  auto result = fetch(Client(o), server.url("/echo", "unlisted.test"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), HttpError::Kind::Tls);
}

TEST(Handshake, Tls11OnlyServerIsRefused) {
  TlsServer server({pki().cert1, pki().key1, /*tls11_only=*/true});
  // The server really speaks TLS 1.1, so the refusal below is about the version.
  ASSERT_EQ(testing::run_program({"/usr/bin/python3", test_support::tls_server_script().string(),
                                  "probe-tls11", std::to_string(server.port())}),
            0);
  // The server's CA is trusted here, so a missing issuer cannot be the reason for the refusal.
  auto result = fetch(client_with(trust(pki().ca1)), server.url("/echo"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), HttpError::Kind::Tls) << result.error().message();
}

TEST(CustomCertLookup, EnvironmentWinsOverTheStateKey) {
  auto from_state = [] {
    return std::expected<std::optional<std::string>, kiv_settings::Error>(std::string("/from/state.pem"));
  };
  auto failing_state = [] {
    return std::expected<std::optional<std::string>, kiv_settings::Error>(
        std::unexpected(kiv_settings::Error::db_open_error("database is locked")));
  };
  test_support::ScopedEnv cert("TAVI_CUSTOM_CERT", std::nullopt);
  EXPECT_EQ(tls::find_custom_cert_with(from_state), "/from/state.pem");
  // A failed state read looks the same to the caller as a key without a value.
  EXPECT_EQ(tls::find_custom_cert_with(failing_state), std::nullopt);
  cert.set("/from/env.pem");
  EXPECT_EQ(tls::find_custom_cert_with(from_state), "/from/env.pem");
  // A value that is not UTF-8 does not count as set.
  cert.set("/bad/\xff.pem");
  EXPECT_EQ(tls::find_custom_cert_with(from_state), "/from/state.pem");
}

// The state key in the user's real database (a fresh one under a temporary data directory).
TEST(CustomCertLookup, TheStateKeyOfTheDatabase) {
  test_support::TempDir dir;
  test_support::ScopedEnv data_home("XDG_DATA_HOME", dir.path().string());
  test_support::ScopedEnv cert("TAVI_CUSTOM_CERT", std::nullopt);
  // Declared last, so it is created after XDG_DATA_HOME points at the temporary directory, and
  // destroyed before the variable's guard and the directory.
  kiv_settings::testing::ScopedGlobals fresh_database;
  EXPECT_EQ(tls::find_custom_cert(), std::nullopt);
  ASSERT_TRUE(kiv_settings::state::set_value("TAVI_CUSTOM_CERT", kiv_settings::Json("/etc/corp/root.pem")));
  EXPECT_EQ(tls::find_custom_cert(), "/etc/corp/root.pem");
  cert.set("/from/env.pem");
  // The stored key is still present, so this also checks precedence through the real state reader.
  EXPECT_EQ(tls::find_custom_cert(), "/from/env.pem");
}

// The process-wide client reads "TAVI_CUSTOM_CERT" when it is first built, so this runs in a
// child process of its own.
TEST(SharedClientDeathTest, TrustsTheCustomCertNamedInTheEnvironment) {
  // The threadsafe style starts the test program anew for the child instead of continuing in a
  // fork, so no shared client from earlier tests is carried over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code: 0 for a response with status 200, otherwise 1. The
  // variable has to be set before the first call of client().
  EXPECT_EXIT(
      {
        TlsServer server;
        ::setenv("TAVI_CUSTOM_CERT", pki().ca1.c_str(), 1);
        auto result = fetch(*client(), server.url("/echo"));
        // _Exit runs no destructors: stop the server and remove the certificates here.
        server.stop();
        std::filesystem::remove_all(pki().dir);
        std::_Exit(result && result->status == 200 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kiv_request
