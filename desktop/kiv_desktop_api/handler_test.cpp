#include "kiv_desktop_api/handler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "kiv_api_client/endpoints.hpp"
#include "kiv_auth/testdata/login.hpp"
#include "kiv_telemetry/testdata/fakes.hpp"  // telemetry goes to a closed loopback port
#include "nxr_trelk_http_client/testdata/loopback.hpp"
#include "test_support/wait.hpp"

namespace kiv_desktop_api::handler {
namespace {

using namespace std::chrono_literals;

// The release URL is read once per process, on first use. The dispatch of an update request
// must not look up the real release host, so before any case runs it points at a loopback port
// nobody listens on (cases that run the updater give their children a URL of their own).
[[maybe_unused]] const bool release_url_on_loopback = ::setenv("TAVI_DESKTOP_RELEASE_URL", "http://127.0.0.1:1", 0) == 0;

class TestContext final : public Context {
 public:
  kiv_os_shim::ContextArc context_arc() const override { return os_; }
  void set_raw(kv::Bytes key, kv::Bytes value) override { store_->set_raw(std::move(key), std::move(value)); }
  std::optional<kv::Bytes> get_raw(std::span<const std::uint8_t> key) const override { return store_->get_raw(key); }
  bool remove_raw(std::span<const std::uint8_t> key) override { return store_->remove_raw(key); }

 private:
  kiv_os_shim::ContextArc os_ = kiv_os_shim::Context::create();
  kv::DashKVStoreHandle store_ = kv::DashKVStore::create();
};

// Records every host call (operation, request id) and answers success.
class CountingHost : public EventHandler {
 public:
  std::vector<std::pair<std::string, std::int64_t>> calls;

  base::awaitable<RequestResult> notification(Wrapped<::kiv::NotificationRequest> r) override { co_return note("notification", r.request_id); }
  base::awaitable<RequestResult> insert_text(Wrapped<::kiv::InsertTextRequest> r) override { co_return note("insert_text", r.request_id); }
  base::awaitable<RequestResult> aggregate_session_metric_action(Wrapped<::kiv::AggregateSessionMetricActionRequest> r) override {
    co_return note("aggregate_session_metric_action", r.request_id);
  }
  base::awaitable<RequestResult> position_window(Wrapped<::kiv::PositionWindowRequest> r) override { co_return note("position_window", r.request_id); }
  base::awaitable<RequestResult> window_focus(Wrapped<::kiv::WindowFocusRequest> r) override { co_return note("window_focus", r.request_id); }
  base::awaitable<RequestResult> drag_window(Wrapped<::kiv::DragWindowRequest> r) override { co_return note("drag_window", r.request_id); }
  base::awaitable<RequestResult> onboarding(Wrapped<::kiv::OnboardingRequest> r) override { co_return note("onboarding", r.request_id); }
  base::awaitable<RequestResult> run_process(Wrapped<::kiv::RunProcessRequest> r) override { co_return note("run_process", r.request_id); }
  base::awaitable<RequestResult> update_application_properties(Wrapped<::kiv::UpdateApplicationPropertiesRequest> r) override {
    co_return note("update_application_properties", r.request_id);
  }
  base::awaitable<void> user_logged_in_callback(Context&) override {
    note("user_logged_in_callback", -1);
    co_return;
  }
  base::awaitable<RequestResult> user_logout(Wrapped<::kiv::UserLogoutRequest> r) override { co_return note("user_logout", r.request_id); }

 private:
  RequestResult note(std::string op, std::int64_t id) {
    calls.emplace_back(std::move(op), id);
    return requests::RequestResultImpl::success();
  }
};

std::expected<::kiv::ServerOriginatedMessage, error::Error> run(EventHandler& host, ::kiv::ClientOriginatedMessage m) {
  TestContext ctx;
  return base::block_on(api_request(ctx, host, std::move(m)));
}

std::string b64(const ::kiv::ClientOriginatedMessage& m) { return base::base64::encode(m.SerializeAsString()); }

TEST(ApiEnvelope, DecodingTable) {
  ::kiv::ClientOriginatedMessage id0;
  id0.set_id(0);
  id0.mutable_ping_request();
  struct Case {
    std::string text;
    std::string error;  // empty: decodes
  };
  const Case cases[] = {
      {"@@@", "Failed to decode base64: invalid length 3"},
      {"QQ", "Failed to decode base64: invalid length 2"},
      {"QR==", "Failed to decode base64: non-zero unused bits in the last symbol at offset 1"},
      {"@@@@", "Failed to decode base64: invalid byte 0x40 at offset 0"},
      {base::base64::encode(std::string("\x0a\xff")), "Failed to decode message: "},
      {b64(id0), ""},
      {base::base64::encode(std::string("\x08\x05\xba\x3e\x00", 5)), ""},  // id 5, only field 999
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = request_from_b64(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().substr(0, c.error.size()), c.error);
    if (c.error.ends_with(": ")) {
      EXPECT_GT(r.error().message().size(), c.error.size());
    }
  }
  EXPECT_EQ(base::debug_string(request_from_b64("QQ").error()), "Base64Decode(InvalidLength(2))");
  EXPECT_EQ(base::debug_string(error::Error::timeout()), "Timeout");
  EXPECT_EQ(error::Error::no_message_id().message(), "no message id");

  // The reply envelope's encoding always pads.
  ::kiv::ServerOriginatedMessage reply;
  reply.set_id(1);
  EXPECT_EQ(response_to_b64(reply), "CAE=");
}

TEST(ApiDispatcher, NoIdMeansNoHandlerAndIdZeroIsAnId) {
  CountingHost host;
  ::kiv::ClientOriginatedMessage m;
  m.mutable_notification_request();
  auto r = run(host, m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), error::Error::Kind::NoMessageId);
  EXPECT_TRUE(host.calls.empty());

  m.set_id(0);
  r = run(host, m);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->has_id());
  EXPECT_EQ(r->id(), 0);
  EXPECT_TRUE(r->success());
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0], (std::pair<std::string, std::int64_t>("notification", 0)));
}

TEST(ApiDispatcher, MissingOrUnknownSubmessageIsAnsweredAndLoggedOnce) {
  base::log::ScopedCapture capture(base::log::Level::Warn);
  CountingHost host;
  auto unknown = request_from_b64(base::base64::encode(std::string("\x08\x05\xba\x3e\x00", 5)));
  ASSERT_TRUE(unknown);
  auto r = run(host, *unknown);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id(), 5);
  EXPECT_EQ(r->error(), "Missing submessage");
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message.substr(0, 20), "Missing submessage: ");
  EXPECT_NE(records[0].message.find('5'), std::string::npos);
  EXPECT_TRUE(host.calls.empty());
}

// Every member of the submessage oneof, as protoc encodes it, reaches its route.
TEST(ApiDispatcher, EveryRequestKindReachesItsRoute) {
  const std::map<int, std::string> host_ops = {
      {101, "position_window"}, {107, "notification"},
      {110, "insert_text"},     {111, "update_application_properties"},
      {118, "onboarding"},      {119, "window_focus"},
      {130, "run_process"},     {135, "aggregate_session_metric_action"},
      {137, "user_logout"},     {146, "drag_window"},
  };
  const std::set<int> login = {141, 142, 143, 149, 150, 151};
  // The completion service's endpoints are ports nobody listens on.
  const std::string refused = "http://127.0.0.1:" + std::to_string(nxr_trelk_http_client::testdata::free_port());
  const kiv_api_client::endpoints::EndpointRow endpoints[] = {{refused, "us-east-1"}, {refused, "eu-central-1"}};
  kiv_api_client::endpoints::testing::ScopedEndpoints table(endpoints);
  // The log-in kinds meet a fresh database and the fake token service.
  kiv_auth::testdata::LoginEnv env;
  std::ifstream in(KIV_TESTDATA_DIR "/envelopes.txt");
  ASSERT_TRUE(in);
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int number = 0;
    std::string name, text;
    fields >> number >> name >> text;
    SCOPED_TRACE(name);
    ++rows;
    auto decoded = request_from_b64(text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(static_cast<int>(decoded->submessage_case()), number);
    CountingHost host;
    auto r = run(host, *decoded);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id(), number);
    if (auto op = host_ops.find(number); op != host_ops.end()) {
      ASSERT_EQ(host.calls.size(), 1u);
      EXPECT_EQ(host.calls[0], (std::pair<std::string, std::int64_t>(op->second, number)));
      EXPECT_TRUE(r->success());
    } else if (login.contains(number)) {
      EXPECT_FALSE(r->error().starts_with("Log-in is not available")) << r->error();
      // Only the browser log-in's finish calls the host, after the handler, whatever it gave.
      if (number == 150) {
        ASSERT_EQ(host.calls.size(), 1u);
        EXPECT_EQ(host.calls[0].first, "user_logged_in_callback");
      } else {
        EXPECT_TRUE(host.calls.empty());
      }
    } else if (number == 144) {
      EXPECT_TRUE(r->has_ping_response());
      EXPECT_TRUE(host.calls.empty());
    } else {
      EXPECT_TRUE(host.calls.empty());
      EXPECT_TRUE(r->has_error() || r->submessage_case() != ::kiv::ServerOriginatedMessage::SUBMESSAGE_NOT_SET);
    }
  }
  EXPECT_EQ(rows, 38);
}

// A host that never answers its placement.
class StuckHost : public CountingHost {
 public:
  std::atomic<bool> resumed{false};
  base::awaitable<RequestResult> position_window(Wrapped<::kiv::PositionWindowRequest>) override {
    co_await base::sleep(24h);
    resumed = true;
    co_return requests::RequestResultImpl::success();
  }
};

TEST(ApiDispatcher, TheTimeLimitStopsTheHandlerAndAnswersTimeout) {
  auto clock = std::make_shared<base::ManualClock>();
  base::ScopedClock scoped(clock);
  StuckHost host;
  TestContext ctx;
  ::kiv::ClientOriginatedMessage m;
  m.set_id(42);
  m.mutable_position_window_request();
  auto future = boost::asio::co_spawn(base::runtime_executor(), api_request(ctx, host, m), boost::asio::use_future);
  // The limit and the handler's own sleep.
  ASSERT_TRUE(test_support::wait_until([&] { return clock->sleepers() == 2; }));
  clock->advance(59s);
  EXPECT_EQ(future.wait_for(50ms), std::future_status::timeout);
  clock->advance(1s);
  auto r = future.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "timeout");
  EXPECT_FALSE(host.resumed);
  EXPECT_EQ(clock->sleepers(), 0u);
}

TEST(ApiRequestError, TextsOfTheThreeForms) {
  using requests::Error;
  EXPECT_EQ(Error::custom("No path provided").message(), "No path provided");
  auto io = base::IoError::from_errno(ENOENT);
  EXPECT_EQ(Error::from_std(io).message(), "No such file or directory (os error 2)");
  EXPECT_EQ(Error::from_std(io).kind(), Error::Kind::WithContext);
  EXPECT_EQ(Error::with_context(std::nullopt, Error::with_context(std::nullopt, Error::custom("inner"))).message(), "inner");
  EXPECT_EQ(Error::with_context("outer", Error::custom("inner")).message(), "outer");

  // A handler's request error becomes the reply's `error`, with the id.
  class FailingHost : public CountingHost {
    base::awaitable<RequestResult> drag_window(Wrapped<::kiv::DragWindowRequest>) override {
      co_return std::unexpected(Error::from_std(base::IoError::from_errno(EACCES)));
    }
  } host;
  ::kiv::ClientOriginatedMessage m;
  m.set_id(3);
  m.mutable_drag_window_request();
  auto r = run(host, m);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id(), 3);
  EXPECT_EQ(r->error(), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace kiv_desktop_api::handler
