// The log-in requests through real kiv_auth against the fake OIDC token service, and the browser
// log-in's background state with log-ins whose end the test decides.

#include "kiv_desktop_api/requests/auth.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "kiv_auth/testdata/login.hpp"
#include "kiv_settings/testdata/peers.hpp"
#include "kiv_telemetry/lib.hpp"
#include "kiv_telemetry/testdata/fakes.hpp"
#include "test_support/child.hpp"
#include "test_support/https_server.hpp"
#include "test_support/wait.hpp"

namespace kiv_desktop_api::requests::auth {
namespace {

using namespace std::chrono_literals;
using kiv_auth::testdata::LoginEnv;
using kiv_auth::testdata::refused;
using kiv_auth::testdata::token;
using Script = nxr_sdk_oidc::testdata::FakeOidc::Script;
namespace mavrin_id = kiv_auth::mavrin_id;
using PollStatus = ::kiv::AuthMavrinIdPollCreateTokenResponse;

// Gives a scripted reply in which the code appears only in the error type header; the JSON body is
// the same for each code. Polls that end differently therefore show that the header decides. The
// code is spliced in unescaped, so it must hold no quotes or backslashes.
std::string service_error(const std::string& code) {
  return R"({"status":400,"headers":{"x-orvn-errortype":")" + code + R"("},"json":{"error":"x","error_description":"y"}})";
}

// Makes the database file unreadable before anything opens it.
void break_database(const LoginEnv& env) {
  std::filesystem::create_directories(env.db_path().parent_path());
  // The stream is a temporary, so the text is flushed and the file closed by the end of this
  // statement.
  std::ofstream(env.db_path()) << "this is not a database file, but sixteen bytes and more of text";
}

// The reply's error text, or "" for a typed reply.
std::string error_of(const RequestResult& r) {
  // A request can fail as an error result or as a reply with its error field set; both are reduced
  // to one text so that tests can compare either.
  if (!r) return r.error().message();
  return r->has_error() ? r->error() : std::string();
}

// The user-logged-in metrics posted since the test began, once the sends so far are done (the
// process-wide telemetry client is built over these fakes: the case runs alone in its process).
struct RecordedTelemetry {
  kiv_telemetry::testdata::TelemetryFakes fakes;
  std::size_t logged_in() const {
    std::size_t n = 0;
    // Counts by name, so other metrics posted during the test do not disturb the number.
    for (const auto& p : fakes.wait_for_posts(0)) n += p.name == "sayloomterminal_userLoggedIn";
    return n;
  }
};

::kiv::AuthStatusResponse status_now() {
  // A failed request is recorded and then answered with an empty response, so the caller's checks
  // go on without touching a missing reply. An ASSERT cannot be used in a function that returns a
  // value.
  auto r = base::block_on(status({}));
  EXPECT_TRUE(r && r->has_auth_status_response());
  return r ? r->auth_status_response() : ::kiv::AuthStatusResponse();
}

TEST(AuthStatus, KindStartUrlAndRegionOfTheStoredToken) {
  LoginEnv env;
  const auto store = env.store();
  const std::string other = "https://sso.example.test/start";
  struct Row {
    const char* name;
    std::optional<std::string> stored;  // the stored text; none: nothing stored
    bool authed;
    // None in this and the next two fields means the reply must leave the field out, not send an
    // empty or default value.
    std::optional<::kiv::AuthStatusResponse::AuthKind> kind;
    std::optional<std::string> start_url;
    std::optional<std::string> region;
  };
  // The lambda takes the start URL first while token() takes the region first, so the two are
  // swapped on the way through. The lifetime of 3600 keeps the token from needing a refresh.
  const auto text = [](std::optional<std::string> start_url, std::optional<std::string> region) {
    return token(3600, "r", std::move(region), std::move(start_url)).to_json().value();
  };
  const std::string def(mavrin_id::DEFAULT_START_URL);
  const std::string reg(mavrin_id::DEFAULT_REGION);
  // The kind depends on an exact comparison with the default start URL: a missing one still counts
  // as MAVRIN_ID, but one added slash makes it VENDRIX.
  const Row rows[] = {
      {"nothing stored", std::nullopt, false, std::nullopt, std::nullopt, std::nullopt},
      {"default start URL", text(def, reg), true, ::kiv::AuthStatusResponse::AUTH_KIND_MAVRIN_ID, def, reg},
      {"no start URL", text(std::nullopt, reg), true, ::kiv::AuthStatusResponse::AUTH_KIND_MAVRIN_ID, std::nullopt, reg},
      {"another start URL", text(other, "eu-west-2"), true, ::kiv::AuthStatusResponse::AUTH_KIND_VENDRIX, other,
       "eu-west-2"},
      {"the default with a trailing slash", text(def + "/", reg), true, ::kiv::AuthStatusResponse::AUTH_KIND_VENDRIX,
       def + "/", reg},
      {"an unreadable token", "not a token", false, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from an empty entry; otherwise a row that stores nothing would see the token
    // of the row before it.
    ASSERT_TRUE(base::block_on(store.delete_(mavrin_id::TOKEN_KEY)));
    if (row.stored) env.put(mavrin_id::TOKEN_KEY, *row.stored);
    const auto s = status_now();
    EXPECT_EQ(s.authed(), row.authed);
    EXPECT_EQ(s.has_auth_kind(), row.kind.has_value());
    if (row.kind) {
      EXPECT_EQ(s.auth_kind(), *row.kind);
    }
    // Compared as optionals, so an absent field and an empty text count as different.
    EXPECT_EQ(s.has_start_url() ? std::optional(s.start_url()) : std::nullopt, row.start_url);
    EXPECT_EQ(s.has_region() ? std::optional(s.region()) : std::nullopt, row.region);
  }
}

// A token that cannot be refreshed (the service refuses it) is no log-in either.
TEST(AuthStatus, ATokenTheServiceRefusesToRefreshIsNoLogIn) {
  LoginEnv refusing(Script{{"/token", {service_error("InvalidGrantException")}}});
  // The expiry lies in the past, so loading has to try a refresh. The registration stored next
  // gives that refresh a client to ask with, which leaves the scripted refusal as the reason for
  // the result.
  refusing.put_token(token(-30));
  refusing.put_registration(kiv_auth::testdata::registration());
  EXPECT_FALSE(status_now().authed());
}

::kiv::AuthMavrinIdStartDeviceAuthorizationRequest start_request(std::optional<std::string> start_url,
                                                                 std::optional<std::string> region) {
  ::kiv::AuthMavrinIdStartDeviceAuthorizationRequest r;
  // Sets just the fields that were given, since the handler tells absent from present and not
  // empty from filled.
  if (start_url) r.set_start_url(*start_url);
  if (region) r.set_region(*region);
  return r;
}

RequestResult start_device(kv::KVStore& store, std::optional<std::string> start_url = std::nullopt,
                           std::optional<std::string> region = std::nullopt) {
  // Blocks until the handler has ended, so the store it holds by reference outlives it.
  return base::block_on(mavrin_id_start_device_authorization(start_request(std::move(start_url), std::move(region)), store));
}

RequestResult poll(kv::KVStore& store, const std::string& id) {
  ::kiv::AuthMavrinIdPollCreateTokenRequest r;
  r.set_auth_request_id(id);
  return base::block_on(mavrin_id_poll_create_token(std::move(r), store));
}

// Builds the key itself instead of using the handler's helper, so a changed key layout shows up
// here as a missing record. A store error would throw from value().
std::optional<mavrin_id::StartDeviceAuthorizationResponse> kept_record(const kv::KVStore& store, const std::string& id) {
  return store.get<mavrin_id::StartDeviceAuthorizationResponse>(std::tuple(std::string(MAVRIN_ID_DATA_KEY), id)).value();
}

TEST(DeviceCodeRequests, StartTakesBothOrNeitherOfStartUrlAndRegion) {
  LoginEnv env;
  auto store = kv::DashKVStore::create();
  // One pair has a start URL without a region, the other a region without a start URL.
  for (auto [url, region] : {std::pair<std::optional<std::string>, std::optional<std::string>>{"https://a.test/start", std::nullopt},
                             {std::nullopt, "na-east-1"}}) {
    EXPECT_EQ(error_of(start_device(*store, url, region)), BOTH_OR_NEITHER);
  }
  EXPECT_TRUE(env.fake.requests().empty());
  // A region that is not one host label is refused before anything is sent.
  EXPECT_TRUE(error_of(start_device(*store, "https://a.test/start", "x.evil.example/#")).starts_with("Failed to init auth: Security error: "));
  EXPECT_TRUE(env.fake.requests().empty());
  // Refused starts must leave no record behind, or the count of 2 at the end would be wrong as
  // well.
  EXPECT_EQ(store->size(), 0u);

  // Neither: the defaults. The reply carries the record's code, link and times.
  auto first = start_device(*store);
  ASSERT_TRUE(first && first->has_auth_mavrin_id_start_device_authorization_response()) << error_of(first);
  const auto& reply = first->auth_mavrin_id_start_device_authorization_response();
  EXPECT_EQ(reply.code(), "FAKE-CODE");
  EXPECT_EQ(reply.url(), "https://device.fake.test/?user_code=FAKE-CODE");
  EXPECT_EQ(reply.expires_in(), 600);
  EXPECT_EQ(reply.interval(), 1);
  const std::string& id = reply.auth_request_id();
  // The fixed 4 is the UUID version, and the 8, 9, a or b opening the fourth group is its variant.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << id;
  auto record = kept_record(*store, id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->start_url, mavrin_id::DEFAULT_START_URL);
  EXPECT_EQ(record->region, mavrin_id::DEFAULT_REGION);
  EXPECT_EQ(record->device_code, "fake-device-code");
  auto asked = env.requests("/device_authorization");
  // One request in all: the three refused starts before it sent nothing.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0]["body"].get<std::string>().find(R"("startUrl":")" + std::string(mavrin_id::DEFAULT_START_URL) + "\""),
            std::string::npos);

  // Both: the request's values, under a new id.
  auto second = start_device(*store, "https://sso.example.test/start", "eu-west-2");
  ASSERT_TRUE(second) << error_of(second);
  const auto& second_id = second->auth_mavrin_id_start_device_authorization_response().auth_request_id();
  EXPECT_NE(second_id, id);
  record = kept_record(*store, second_id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->start_url, "https://sso.example.test/start");
  EXPECT_EQ(record->region, "eu-west-2");
  // The second start sweeps expired log-ins first, but the first one has 600 seconds left and
  // stays.
  EXPECT_EQ(store->size(), 2u);
}

TEST(DeviceCodeRequests, PollsUntilCompleteThenTheLogInIsGone) {
  REQUIRE_OWN_PROCESS();
  // The scripted replies are used up in order: the first poll gets the pending error, the second
  // the slow-down. The third finds the script empty and gets the fake's normal token reply.
  LoginEnv env(Script{{"/token", {service_error("AuthorizationPendingException"), service_error("SlowDownException")}}});
  RecordedTelemetry telemetry;
  auto store = kv::DashKVStore::create();
  // The map of log-ins belongs to the process and not to this store, so the test compares against
  // the count it began with.
  const auto in_progress = device_logins_in_progress();
  auto started = start_device(*store);
  ASSERT_TRUE(started) << error_of(started);
  const std::string id = started->auth_mavrin_id_start_device_authorization_response().auth_request_id();
  EXPECT_EQ(device_logins_in_progress(), in_progress + 1);

  // Still waiting for the user, and asked to slow down: both pending, without texts.
  for (int i = 0; i < 2; ++i) {
    auto r = poll(*store, id);
    ASSERT_TRUE(r && r->has_auth_mavrin_id_poll_create_token_response()) << error_of(r);
    const auto& p = r->auth_mavrin_id_poll_create_token_response();
    EXPECT_EQ(p.status(), PollStatus::POLL_STATUS_PENDING);
    EXPECT_FALSE(p.has_error());
    EXPECT_FALSE(p.has_error_verbose());
  }
  // A pending poll must not report a log-in; the event is due once, with the poll that completes.
  EXPECT_EQ(telemetry.logged_in(), 0u);
  auto done = poll(*store, id);
  ASSERT_TRUE(done) << error_of(done);
  EXPECT_EQ(done->auth_mavrin_id_poll_create_token_response().status(), PollStatus::POLL_STATUS_COMPLETE);
  EXPECT_EQ(telemetry.logged_in(), 1u);
  EXPECT_TRUE(env.stored(mavrin_id::TOKEN_KEY).has_value());
  // Both halves must be gone: the record from the store and the client from the process-wide map.
  EXPECT_EQ(store->size(), 0u);
  EXPECT_EQ(device_logins_in_progress(), in_progress);
  const auto s = status_now();
  EXPECT_TRUE(s.authed());
  EXPECT_EQ(s.auth_kind(), ::kiv::AuthStatusResponse::AUTH_KIND_MAVRIN_ID);

  // Every poll used the client the start registered, under the device code.
  const auto polls = env.requests("/token");
  // Two pending polls and the completed one.
  ASSERT_EQ(polls.size(), 3u);
  for (const auto& p : polls) {
    const auto body = p["body"].get<std::string>();
    EXPECT_NE(body.find(R"("clientId":"fake-client-id")"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("deviceCode":"fake-device-code")"), std::string::npos) << body;
  }
  // The finished log-in and an id no start gave are error replies, and nothing is asked.
  EXPECT_EQ(error_of(poll(*store, id)), "No device authorization in progress for auth_request_id: " + id);
  EXPECT_EQ(error_of(poll(*store, "not-an-id")), "No device authorization in progress for auth_request_id: not-an-id");
  // Still three, so neither of the two refused polls reached the service.
  EXPECT_EQ(env.requests("/token").size(), 3u);
}

// In the cloud shell the log-in's usage event builds the completion-service client, which waits
// for the credential command of the shared config: the completed poll is answered at once all the
// same, and the event is posted once the command is done.
TEST(DeviceCodeRequests, ACompletedPollIsAnsweredWhileTheCloudShellsCredentialCommandSleeps) {
  REQUIRE_OWN_PROCESS();
  LoginEnv env;
  RecordedTelemetry telemetry;
  kiv_telemetry::testdata::SleepingCredentialCommand command(3);
  auto store = kv::DashKVStore::create();
  auto started = start_device(*store);
  ASSERT_TRUE(started) << error_of(started);
  // Timed from after the start request, so that only the poll itself is measured.
  const auto start = std::chrono::steady_clock::now();
  auto done = poll(*store, started->auth_mavrin_id_start_device_authorization_response().auth_request_id());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(done) << error_of(done);
  EXPECT_EQ(done->auth_mavrin_id_poll_create_token_response().status(), PollStatus::POLL_STATUS_COMPLETE);
  // The limit lies below the command's sleep of 3, so a poll that waited for the command would go
  // over it.
  EXPECT_LT(took, 1s) << base::debug_duration(took);
  // Counting waits for the sends so far, so it has to come after the time was taken.
  EXPECT_EQ(telemetry.logged_in(), 1u);
  // Shows that the slow path was really taken; without the command the short time would prove
  // nothing.
  EXPECT_TRUE(command.ran());
}

TEST(DeviceCodeRequests, AFailedOrExpiredLogInIsAnErrorPollAndEnds) {
  REQUIRE_OWN_PROCESS();
  // The first start gets d1 with 600 seconds, the second d2 with 0 seconds, which is expired as
  // soon as it is kept. The one scripted token reply is for the poll of d1.
  LoginEnv env(Script{{"/token", {service_error("ExpiredTokenException")}},
                      {"/device_authorization",
                       {R"({"status":200,"json":{"deviceCode":"d1","userCode":"U1","verificationUri":"https://v/","verificationUriComplete":"https://v/?U1","expiresIn":600,"interval":5}})",
                        R"({"status":200,"json":{"deviceCode":"d2","userCode":"U2","verificationUri":"https://v/","verificationUriComplete":"https://v/?U2","expiresIn":0,"interval":5}})"}}});
  RecordedTelemetry telemetry;
  auto store = kv::DashKVStore::create();
  const auto in_progress = device_logins_in_progress();
  auto id_of = [](const RequestResult& r) { return r->auth_mavrin_id_start_device_authorization_response().auth_request_id(); };
  // The order matters. Besides matching the script, the expired log-in has to be started last: a
  // further start would sweep it away, and its poll would then find no log-in instead of an
  // expired one.
  auto refused = start_device(*store);
  auto expired = start_device(*store);
  ASSERT_TRUE(refused && expired);

  // The service's refusal: both texts.
  auto r = poll(*store, id_of(refused));
  ASSERT_TRUE(r) << error_of(r);
  const auto& p = r->auth_mavrin_id_poll_create_token_response();
  EXPECT_EQ(p.status(), PollStatus::POLL_STATUS_ERROR);
  EXPECT_FALSE(p.error().empty());
  // The service's failure has more detail in its verbose text, unlike the local expiry error
  // below, whose two texts are equal.
  EXPECT_NE(p.error_verbose(), p.error());
  EXPECT_NE(p.error_verbose().find("ExpiredToken"), std::string::npos) << p.error_verbose();

  // A device code past its expiry: an error without asking the service.
  r = poll(*store, id_of(expired));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(r->auth_mavrin_id_poll_create_token_response().status(), PollStatus::POLL_STATUS_ERROR);
  EXPECT_EQ(r->auth_mavrin_id_poll_create_token_response().error(), "OAuth error: the device code has expired");
  EXPECT_EQ(r->auth_mavrin_id_poll_create_token_response().error_verbose(), "OAuth error: the device code has expired");
  // The single request is the refused poll's; the expired one was answered locally.
  EXPECT_EQ(env.requests("/token").size(), 1u);

  EXPECT_EQ(store->size(), 0u);
  EXPECT_EQ(device_logins_in_progress(), in_progress);
  EXPECT_EQ(telemetry.logged_in(), 0u);
  EXPECT_FALSE(env.stored(mavrin_id::TOKEN_KEY).has_value());
}

TEST(DeviceCodeRequests, AnUnopenableSecretStoreIsAnErrorReply) {
  LoginEnv env;
  // Comes before the first request, since the file must already be bad when the secret store is
  // opened.
  break_database(env);
  auto store = kv::DashKVStore::create();
  EXPECT_TRUE(error_of(start_device(*store)).starts_with("Failed to load secret store: Failed to open database: "));
  // No log-in has the id "x", yet the answer is about the secret store, because a poll opens that
  // before it looks up the id.
  EXPECT_TRUE(error_of(poll(*store, "x")).starts_with("Failed to load secret store: Failed to open database: "));
  EXPECT_TRUE(env.fake.requests().empty());
  // The same broken store is no failure for the status request, which answers logged out.
  EXPECT_FALSE(status_now().authed());
}

// --- The browser log-in's background state, with log-ins the test ends. ---

struct FakeClient {};

// One log-in: the test ends it with a result; `abandoned` once its wait was dropped unfinished.
struct Gate {
  std::mutex mutex;
  // Empty until a FakeRegistration is built over this gate; end() fails the test if that has not
  // happened.
  std::optional<base::oneshot::Sender<std::expected<void, kiv_auth::Error>>> tx;
  // Both flags are set by the background task and read by the test's thread, hence atomic.
  std::atomic<bool> waiting{false};
  std::atomic<bool> abandoned{false};
  void end(std::expected<void, kiv_auth::Error> result) {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(tx);
    (void)tx->send(std::move(result));
  }
};

class FakeRegistration {
 public:
  // Creates the channel at once and leaves the sender in the gate, so the test can end the log-in
  // from outside after the registration has been moved into the state.
  explicit FakeRegistration(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {
    auto [tx, rx] = base::oneshot::channel<std::expected<void, kiv_auth::Error>>();
    gate_->tx.emplace(std::move(tx));
    rx_.emplace(std::move(rx));
  }

  // Consumes the registration, as its receiver can be awaited once. The gate and receiver become
  // locals of the coroutine, so the wait no longer depends on this object after it has begun.
  base::awaitable<std::expected<void, kiv_auth::Error>> finish(const FakeClient&, std::optional<kiv_auth::SecretStore>) && {
    auto gate = gate_;
    auto rx = std::move(*rx_);
    // Tells a finished wait from a dropped one. Dropping a suspended coroutine destroys its
    // locals, so the destructor runs with ended still false and marks the gate abandoned.
    struct Waiting {
      Gate& gate;
      bool ended = false;
      explicit Waiting(Gate& g) : gate(g) { gate.waiting = true; }
      ~Waiting() {
        if (!ended) gate.abandoned = true;
      }
    } waiting(*gate);
    auto result = co_await rx.recv();
    // Set as soon as the wait returns, so that neither a result nor a lost sender counts as
    // abandoned.
    waiting.ended = true;
    if (!result) co_return std::unexpected(kiv_auth::Error::oauth_custom_error("gate dropped"));
    co_return std::move(*result);
  }

 private:
  std::shared_ptr<Gate> gate_;
  std::optional<base::oneshot::Receiver<std::expected<void, kiv_auth::Error>>> rx_;
};

using TestState = PkceState<FakeRegistration, FakeClient>;

struct StateFixture : ::testing::Test {
  std::shared_ptr<TestState> state = TestState::create();
  std::shared_ptr<const FakeClient> client = std::make_shared<FakeClient>();

  // Closes the state and waits for that, so its background task does not run on into the next
  // test.
  ~StateFixture() override { base::block_on(TestState::close(std::move(state))); }

  // Starts a log-in; gives its id and its gate once the task waits for it.
  std::pair<std::string, std::shared_ptr<Gate>> start() {
    auto gate = std::make_shared<Gate>();
    auto id = base::block_on(state->start_registration(FakeRegistration(gate), client, std::nullopt));
    // Returns only after the background task has entered finish(), so a cancel or newer start that
    // follows meets a log-in really under way.
    EXPECT_TRUE(test_support::wait_until([&] { return gate->waiting.load(); }));
    return {id, gate};
  }
  std::future<std::expected<void, PkceError>> finish_later(std::string id) {
    auto f = boost::asio::co_spawn(base::runtime_executor(), state->finish_registration(std::move(id)), boost::asio::use_future);
    // Without this wait, the test's next step could overtake the finish it is meant to interrupt.
    // The ready check covers a finish that ends at once, such as one for a wrong id, and so is not
    // seen waiting.
    EXPECT_TRUE(test_support::wait_until([&] { return state->finish_waiting() || f.wait_for(0s) == std::future_status::ready; }));
    return f;
  }
  std::string finish(std::string id) {
    auto r = base::block_on(state->finish_registration(std::move(id)));
    return r ? "ok" : r.error().message();
  }
};

std::string text_of(std::expected<void, PkceError> r) { return r ? "ok" : r.error().message(); }

TEST_F(StateFixture, AFinishGivesTheLogInsEndForItsIdOnly) {
  auto [id, gate] = start();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_TRUE(base::Uuid::parse(id));
  // Both wrong ids are refused while the log-in is still open, so they neither wait for it nor use
  // up its result.
  EXPECT_EQ(finish("another-id"), "Invalid request id");
  EXPECT_EQ(finish(""), "Invalid request id");
  // An empty expected<void> is a success. It is sent before anyone calls finish, so the state has
  // to keep it until then.
  gate->end({});
  EXPECT_EQ(finish(id), "ok");

  auto [second, failing] = start();
  EXPECT_NE(second, id);
  failing->end(std::unexpected(kiv_auth::Error::oauth_timeout()));
  EXPECT_EQ(finish(second), "Error occurred during authorization: Timeout waiting for authentication to complete");
  EXPECT_FALSE(gate->abandoned || failing->abandoned);
}

TEST_F(StateFixture, ANewerStartSupersedesTheOlderLogIn) {
  auto [a, gate_a] = start();
  // Has to be waiting before the newer start, as a finish that is already waiting is told of the
  // cancellation while one that comes later gets "Invalid request id".
  auto waiting_a = finish_later(a);
  auto [b, gate_b] = start();
  EXPECT_EQ(text_of(waiting_a.get()), "Registration was cancelled");
  EXPECT_TRUE(test_support::wait_until([&] { return gate_a->abandoned.load(); }));
  EXPECT_EQ(finish(a), "Invalid request id");

  // A result of the older log-in that reached the newer channel is passed over.
  base::log::ScopedCapture log;
  // Passes a success under the older id. If the state did not compare ids, the finish for b would
  // take it and report a log-in that had not ended.
  base::block_on(state->deliver_for_test(a, {}));
  auto waiting_b = finish_later(b);
  gate_b->end({});
  EXPECT_EQ(text_of(waiting_b.get()), "ok");
  EXPECT_TRUE(log.contains("Discarding the result of request_id: " + a + " while finishing: " + b));
}

TEST_F(StateFixture, ACancelEndsTheLogInInProgressOnly) {
  auto [id, gate] = start();
  auto waiting = finish_later(id);
  base::block_on(state->cancel_registration());
  // A cancel reaches the waiting finish as an authorization error, while a newer start ends it
  // with "Registration was cancelled".
  EXPECT_EQ(text_of(waiting.get()), "Error occurred during authorization: OAuth error: cancelled");
  EXPECT_TRUE(test_support::wait_until([&] { return gate->abandoned.load(); }));

  // Cancels with nothing in progress: one stays buffered, and the next log-in passes it over.
  base::log::ScopedCapture log;
  base::block_on(state->cancel_registration());
  base::block_on(state->cancel_registration());
  auto [next, next_gate] = start();
  // The success shows that the buffered cancel did not end this newer log-in.
  next_gate->end({});
  EXPECT_EQ(finish(next), "ok");
  // Counted and not just searched for: two cancels were sent, but one message is expected because
  // just one of them stays buffered.
  std::size_t ignored = 0;
  for (const auto& r : log.records()) ignored += r.message == "Ignoring buffered PKCE cancellation attempt";
  EXPECT_EQ(ignored, 1u);
}

TEST_F(StateFixture, AFinishCutShortLeavesTheResultForTheNextFinish) {
  // With a clock the test moves by hand, the 60 seconds pass at once.
  auto clock = std::make_shared<base::ManualClock>();
  base::ScopedClock scoped(clock);
  auto [id, gate] = start();
  auto cut = boost::asio::co_spawn(base::runtime_executor(), base::timeout(60s, state->finish_registration(id)),
                                   boost::asio::use_future);
  // The timeout must be asleep on the clock before it is advanced. Had the advance come first, the
  // 60 seconds would be counted from the later time and would not run out.
  ASSERT_TRUE(test_support::wait_until([&] { return clock->sleepers() == 1; }));
  clock->advance(60s);
  // The timeout won, so the finish was dropped while it waited. The result sent next arrives with
  // nobody waiting and must still be there for the second finish.
  EXPECT_FALSE(cut.get());
  gate->end({});
  EXPECT_EQ(finish(id), "ok");
}

// --- The request handlers with the program's state and real browser log-ins. ---

// The loopback port of an authorize URL's redirect URI.
std::uint16_t redirect_port(const std::string& url) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(url, m, std::regex("redirect_uri=http%3A%2F%2F127%2E0%2E0%2E1%3A([0-9]+)%2F"))) << url;
  return m.empty() ? 0 : static_cast<std::uint16_t>(std::stoi(m[1]));
}

RequestResult start_pkce(std::optional<std::string> issuer_url = std::nullopt, std::optional<std::string> region = std::nullopt) {
  ::kiv::AuthStartPkceAuthorizationRequest r;
  if (issuer_url) r.set_issuer_url(*issuer_url);
  if (region) r.set_region(*region);
  return base::block_on(start_pkce_authorization(std::move(r)));
}

RequestResult finish_pkce(const std::string& id) {
  ::kiv::AuthFinishPkceAuthorizationRequest r;
  r.set_auth_request_id(id);
  return base::block_on(finish_pkce_authorization(std::move(r)));
}

TEST(PkceRequests, ANewerStartClosesTheOlderLogInAndTheBrowserLogsIn) {
  REQUIRE_OWN_PROCESS();
  LoginEnv env;
  RecordedTelemetry telemetry;
  EXPECT_EQ(error_of(start_pkce("https://a.test/start", std::nullopt)), BOTH_OR_NEITHER);
  EXPECT_EQ(error_of(start_pkce(std::nullopt, "na-east-1")), BOTH_OR_NEITHER);
  EXPECT_TRUE(error_of(start_pkce("https://a.test/start", "x.evil.example/#")).starts_with("Unable to start PKCE authorization: Security error: "));
  EXPECT_TRUE(env.fake.requests().empty());

  // A log-in superseded by a newer one closes its port.
  auto older = start_pkce();
  ASSERT_TRUE(older) << error_of(older);
  // Taken from the older log-in's URL before it is superseded, to watch that port afterwards.
  const auto older_port = redirect_port(older->auth_start_pkce_authorization_response().url());
  auto newer = start_pkce();
  ASSERT_TRUE(newer) << error_of(newer);
  const auto& started = newer->auth_start_pkce_authorization_response();
  // The start request returns without waiting for the older log-in to wind down, so its port may
  // stay open for a moment.
  EXPECT_TRUE(test_support::wait_until([&] { return refused(older_port); }, 30s));
  EXPECT_EQ(error_of(finish_pkce(older->auth_start_pkce_authorization_response().auth_request_id())), "Invalid request id");

  // curl as the browser: the fake's authorize page sends it to the loopback callback.
  test_support::TempDir out;
  // Following redirects with -L takes curl from the authorize page to the loopback callback. The
  // page goes to a file, so standard output holds just the status code and can be compared with
  // "200".
  auto curl = kiv_settings::testing::command({"curl", "-s", "-L", "--cacert", test_support::pki().ca1.string(), "--max-time",
                                              "30", "-o", (out / "page").string(), "-w", "%{http_code}", started.url()});
  auto browsed = base::process::output_blocking(std::move(curl));
  ASSERT_TRUE(browsed);
  EXPECT_EQ(browsed->stdout_bytes, "200");
  // The browser is already done here, so this finish picks up the log-in's result by its id.
  auto finished = finish_pkce(started.auth_request_id());
  ASSERT_TRUE(finished && finished->has_auth_finish_pkce_authorization_response()) << error_of(finished);
  // Two log-ins were started but one event is expected, as the superseded one never completed.
  EXPECT_EQ(telemetry.logged_in(), 1u);
  EXPECT_TRUE(status_now().authed());
}

}  // namespace
}  // namespace kiv_desktop_api::requests::auth
