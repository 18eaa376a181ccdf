#pragma once
// Test pieces of the log-in, for the tests of kiv_auth and of the components that use it:
//
//   kiv_auth::testdata::LoginEnv env;                 // fresh database, fake OIDC service
//   env.put_token(kiv_auth::testdata::token(-10));     // an expired stored token
//   auto t = base::block_on(MavrinIdToken::load(env.store()));
//   env.fake.requests();                               // what the service was sent
//
// The fake OIDC service (nxr_sdk_oidc/testdata/fake_oidc.py) answers for every region, through
// the process's shared HTTPS client, which trusts the fake's certificate through
// "TAVI_CUSTOM_CERT" (set for the whole test run, before the client is first built).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "kiv_auth/mavrin_id.hpp"
#include "kiv_auth/mavrin_id/deployment.hpp"
#include "kiv_auth/testdata/records.hpp"
#include "kiv_auth/secret_store/mod.hpp"
#include "kiv_request/client.hpp"
#include "kiv_settings/testdata/globals.hpp"
#include "kiv_settings/testdata/peers.hpp"
#include "nxr_sdk_oidc/testdata/fake_oidc.hpp"
#include "test_support/env.hpp"
#include "test_support/https_server.hpp"
#include "test_support/tempdir.hpp"

namespace kiv_auth::testdata {

// For the whole run: the shared HTTPS client trusts the test CA, and no proxy is used.
class SharedClientTrustsTestCa final : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* name : kVariables) saved_.push_back(std::make_unique<test_support::ScopedEnv>(name, std::nullopt));
    ::setenv("TAVI_CUSTOM_CERT", test_support::pki().ca1.c_str(), 1);
    (void)kiv_request::client();  // built now, with the certificate
  }
  void TearDown() override { saved_.clear(); }

 private:
  static constexpr const char* kVariables[] = {"TAVI_CUSTOM_CERT", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy",
                                               "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"};
  std::vector<std::unique_ptr<test_support::ScopedEnv>> saved_;
};
inline ::testing::Environment* const kSharedClientTrustsTestCa =
    ::testing::AddGlobalTestEnvironment(new SharedClientTrustsTestCa);

// A fresh process-wide database in a temporary data directory, and the fake OIDC service as the
// endpoint of every region.
struct LoginEnv {
  test_support::TempDir dir;
  test_support::ScopedEnv data_home{"XDG_DATA_HOME", dir.path().string()};
  kiv_settings::testing::ScopedGlobals globals;
  nxr_sdk_oidc::testdata::FakeOidc fake;
  mavrin_id::ScopedDeployment deployment;

  explicit LoginEnv(const nxr_sdk_oidc::testdata::FakeOidc::Script& script = {}, const std::vector<std::string>& extra = {})
      : fake(script, true, extra), deployment(deployment_of(fake.url())) {}

  static mavrin_id::Deployment deployment_of(std::string url) {
    mavrin_id::Deployment d;
    d.oidc_url_override = std::move(url);
    return d;
  }

  std::filesystem::path db_path() const { return dir / "orvane-tavi" / "data.sqlite3"; }
  SecretStore store() const { return base::block_on(SecretStore::new_()).value(); }
  // What the sqlite3 command prints for `sql` on the database.
  std::string sql(const std::string& statement) const { return kiv_settings::testing::sqlite3_cli(db_path(), statement); }
  // The stored value of `key`, read with the sqlite3 command.
  std::optional<std::string> stored(std::string_view key) const {
    (void)store();  // the database exists
    auto out = sql(".mode json\nSELECT value FROM auth_kv WHERE key = '" + std::string(key) + "';");
    if (out.empty()) return std::nullopt;
    return nlohmann::json::parse(out).at(0).at("value").get<std::string>();
  }
  void put(std::string_view key, std::string_view value) const {
    ASSERT_TRUE(base::block_on(store().set(key, value)));
  }
  void put_token(const mavrin_id::MavrinIdToken& t) const { put(mavrin_id::TOKEN_KEY, t.to_json().value()); }
  void put_registration(const mavrin_id::DeviceRegistration& r) const {
    put(mavrin_id::DEVICE_REGISTRATION_KEY, r.to_json().value());
  }
  // The requests the fake was sent to `path`.
  std::vector<nlohmann::json> requests(std::string_view path) const {
    std::vector<nlohmann::json> out;
    for (auto& r : fake.requests()) {
      if (r["path"] == path) out.push_back(std::move(r));
    }
    return out;
  }
};

// True when a loopback connection to `port` is refused (nothing listens there).
inline bool refused(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool out = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
  ::close(fd);
  return out;
}

// The log-in's log lines as "LEVEL message", those of `level` and more severe.
inline std::vector<std::string> log_lines(const base::log::ScopedCapture& log,
                                          base::log::Level level = base::log::Level::Trace) {
  std::vector<std::string> out;
  for (const auto& r : log.records()) {
    if (r.target == "kiv_auth::mavrin_id" && r.level <= level) {
      out.push_back(std::string(base::log::level_name(r.level)) + " " + r.message);
    }
  }
  return out;
}

// The log-in's info, warning and error lines.
inline std::vector<std::string> info_lines(const base::log::ScopedCapture& log) {
  return log_lines(log, base::log::Level::Info);
}

}  // namespace kiv_auth::testdata
