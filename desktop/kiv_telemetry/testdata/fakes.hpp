#pragma once
// Where the telemetry of a test executable goes.
//
// Every test executable that can send telemetry includes this header in one of its files: unless
// the environment already names loopback services, both telemetry services (the metrics service
// and the identity pool) are then a closed port on the loopback, so nothing is sent anywhere else.
//
// A case that checks what reaches the metrics service makes TelemetryFakes before the process's
// first send (the process-wide client is built once, so the case runs alone: REQUIRE_OWN_PROCESS):
//
//   REQUIRE_OWN_PROCESS();
//   kiv_telemetry::testdata::TelemetryFakes fakes;
//   base::block_on(kiv_telemetry::send_dashboard_page_viewed("/x"));
//   auto posts = fakes.wait_for_posts(1);   // [{name: "sayloomterminal_dashboardPageViewed", ...}]
//
// (The test executable defines KIV_SOURCE_DIR, as every test executable does.)

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kiv_telemetry/lib.hpp"
#include "kiv_telemetry/pelvane.hpp"
#include "nxr_sdk_pelvaneidentity/testdata/fake_pelvane.hpp"
#include "orvn_fennick_telemetry_client/testdata/fake_metrics.hpp"
#include "kiv_util/system_info.hpp"
#include "test_support/env.hpp"
#include "test_support/tempdir.hpp"
#include "test_support/wait.hpp"

namespace kiv_telemetry::testdata {

inline constexpr const char* CLOSED_LOOPBACK_URL = "http://127.0.0.1:9";

// Set while the executable starts (one copy per file that includes this; the first one sets them).
[[maybe_unused]] static const bool telemetry_goes_to_the_loopback = [] {
  ::setenv(std::string(METRICS_TEST_ENDPOINT_VARIABLE).c_str(), CLOSED_LOOPBACK_URL, 0);
  ::setenv(std::string(PELVANE_TEST_ENDPOINT_VARIABLE).c_str(), CLOSED_LOOPBACK_URL, 0);
  return true;
}();

// When the executable's cases are done, the telemetry tasks still running (a post to the closed
// port, a client build) are waited for, up to a minute, so that none of them runs on while the
// static destructors do.
class DrainJoinSetAtEnd final : public ::testing::Environment {
 public:
  void TearDown() override {
    (void)test_support::wait_until([] { return JOIN_SET().set.is_empty(); }, std::chrono::seconds(60));
  }
};
inline const bool join_set_drained_at_end = [] {
  ::testing::AddGlobalTestEnvironment(new DrainJoinSetAtEnd);
  return true;
}();

// The variables of a child process (the whole program) whose telemetry goes nowhere.
inline std::map<std::string, std::string> closed_telemetry_environment() {
  return {{std::string(METRICS_TEST_ENDPOINT_VARIABLE), CLOSED_LOOPBACK_URL},
          {std::string(PELVANE_TEST_ENDPOINT_VARIABLE), CLOSED_LOOPBACK_URL}};
}

// One metric post as the metrics service got it.
struct MetricPost {
  std::string name;
  std::map<std::string, std::string> metadata;
  nlohmann::json body;
};

// The identity-pool fake and the metrics fake (which checks each signature with the pool's
// secret), named in the environment for as long as this lives; over plain HTTP, or over TLS with
// the test PKI's CA 1 certificates.
class TelemetryFakes {
 public:
  explicit TelemetryFakes(bool tls = false)
      : pool_({}, {.tls = tls}),
        metrics_({}, {.tls = tls, .secret = "fake-pelvane-secret-key"}),
        metrics_env_(std::string(METRICS_TEST_ENDPOINT_VARIABLE), metrics_.url()),
        pool_env_(std::string(PELVANE_TEST_ENDPOINT_VARIABLE), pool_.url()) {}

  const nxr_sdk_pelvaneidentity::testdata::FakePelvane& pool() const { return pool_; }
  const orvn_fennick_telemetry_client::testdata::FakeMetrics& metrics() const { return metrics_; }

  // The posts so far, in arrival order; a post whose signature did not verify fails the test.
  std::vector<MetricPost> posts() const {
    std::vector<MetricPost> out;
    for (const auto& r : metrics_.requests()) {
      if (!r["signature"]["ok"].get<bool>()) ADD_FAILURE() << "unsigned metric post: " << r.dump();
      const auto body = nlohmann::json::parse(r["body"].get<std::string>());
      const auto& datum = body["MetricData"][0];
      MetricPost post{datum["MetricName"].get<std::string>(), {}, body};
      for (const auto& m : datum.value("Metadata", nlohmann::json::array())) {
        post.metadata[m["Key"].get<std::string>()] = m.value("Value", "");
      }
      out.push_back(std::move(post));
    }
    return out;
  }

  // The posts once the send tasks are done and at least `n` have arrived.
  std::vector<MetricPost> wait_for_posts(std::size_t n) const {
    EXPECT_TRUE(test_support::wait_until([&] { return metrics_.requests().size() >= n; }, std::chrono::seconds(60)))
        << metrics_.requests().size() << " posts of " << n;
    EXPECT_TRUE(test_support::wait_until([] { return JOIN_SET().set.is_empty(); }, std::chrono::seconds(60)));
    return posts();
  }

  // The names of the posts, in arrival order.
  static std::vector<std::string> names(const std::vector<MetricPost>& posts) {
    std::vector<std::string> out;
    for (const auto& p : posts) out.push_back(p.name);
    return out;
  }

 private:
  nxr_sdk_pelvaneidentity::testdata::FakePelvane pool_;
  orvn_fennick_telemetry_client::testdata::FakeMetrics metrics_;
  test_support::ScopedEnv metrics_env_;
  test_support::ScopedEnv pool_env_;
};

// The cloud shell whose one credential source is a shared-config profile with a credential
// command that sleeps `seconds` and prints nothing, so the first send's build of the completion
// service waits that long for it (it marks its start in the home, which it finds through HOME:
// the line holds no path). The cloud-shell flag is read once per process: a case that makes this
// runs alone (REQUIRE_OWN_PROCESS) and makes it before anything reads the flag.
class SleepingCredentialCommand {
 public:
  explicit SleepingCredentialCommand(int seconds) {
    home_.write(".nxr/config",
                "[default]\ncredential_process = touch \"$HOME/ran\" && sleep " + std::to_string(seconds) + "\n");
    EXPECT_TRUE(kiv_util::system_info::in_tarnshell()) << "the cloud-shell flag was read before the case set it";
  }
  // Whether the command was started.
  bool ran() const { return std::filesystem::exists(home_ / "ran"); }

 private:
  test_support::TempDir home_;
  test_support::ScopedEnv env_[16] = {{"NXR_EXECUTION_ENV", "tarnshell"},
                                      {"HOME", home_.path().string()},
                                      {"NXR_REGION", "us-east-1"},
                                      {"NXR_KV7_METADATA_DISABLED", "true"},
                                      {"NXR_ACCESS_KEY_ID", std::nullopt},
                                      {"NXR_SECRET_ACCESS_KEY", std::nullopt},
                                      {"SECRET_ACCESS_KEY", std::nullopt},
                                      {"NXR_SESSION_TOKEN", std::nullopt},
                                      {"NXR_PROFILE", std::nullopt},
                                      {"NXR_DEFAULT_REGION", std::nullopt},
                                      {"NXR_CONFIG_FILE", std::nullopt},
                                      {"NXR_SHARED_CREDENTIALS_FILE", std::nullopt},
                                      {"NXR_WEB_IDENTITY_TOKEN_FILE", std::nullopt},
                                      {"NXR_CONTAINER_CREDENTIALS_FULL_URI", std::nullopt},
                                      {"NXR_CONTAINER_CREDENTIALS_RELATIVE_URI", std::nullopt},
                                      {"NXR_ROLE_QEL", std::nullopt}};
};

}  // namespace kiv_telemetry::testdata
