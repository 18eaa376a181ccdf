#include "nxr_config/meta/credentials/chain.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "test_support/plain_log.hpp"

namespace nxr_config::meta::credentials::chain {
namespace {

using namespace std::chrono_literals;
using Record = base::log::CapturingSink::Record;
using SystemTime = std::chrono::system_clock::time_point;

constexpr std::string_view log_target = "chain_test";

enum class Answer { Ok, NotLoaded, Fails };

// One fixed answer, given at once or after a sleep; counts its calls; logs while it loads.
struct Fixed final : ProvideCredentials {
  Answer answer = Answer::Ok;
  std::string key = "AKID";
  bool later = false;
  std::optional<std::string> fallback;
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

  void fmt_debug(base::DebugFormatter& f) const override { f.write("Fixed"); }
  future::ProvideCredentials provide_credentials() const override {
    ++*calls;
    if (!later) return result();
    return delayed(result());
  }
  static base::awaitable<future::CredentialsResult> delayed(future::CredentialsResult r) {
    co_await base::sleep(1ms);
    KIV_INFO("loading");
    co_return std::move(r);
  }
  future::CredentialsResult result() const {
    switch (answer) {
      case Answer::Ok:
        return Credentials(key, "SEKRET", std::nullopt, std::nullopt, "Fixed");
      case Answer::NotLoaded:
        return std::unexpected(CredentialsError::not_loaded("not here"));
      case Answer::Fails:
        break;
    }
    return std::unexpected(CredentialsError::provider_error("boom"));
  }
  std::optional<Credentials> fallback_on_interrupt() const override {
    if (!fallback) return std::nullopt;
    return Credentials(*fallback, "s", std::nullopt, std::nullopt, "Fallback");
  }
};

Fixed fixed(Answer a, std::string key = "AKID", bool later = false) {
  Fixed f;
  f.answer = a;
  f.key = std::move(key);
  f.later = later;
  return f;
}

std::vector<Record> chain_events(const base::log::ScopedCapture& capture) {
  std::vector<Record> out;
  for (auto& r : capture.records()) {
    if (r.target == "nxr_config::meta::credentials::chain") out.push_back(r);
  }
  return out;
}

TEST(CredentialsProviderChain, MovesOnOnlyWhenNotLoaded) {
  for (bool later : {false, true}) {
    base::log::ScopedCapture capture;
    test_support::PlainLogCapture plain;
    auto chain = CredentialsProviderChain::first_try("A", fixed(Answer::NotLoaded, "a", later))
                     .or_else("B", fixed(Answer::Ok, "b", later));
    auto creds = base::block_on(chain.credentials());
    ASSERT_TRUE(creds.has_value());
    EXPECT_EQ(creds->access_key_id(), "b");
    auto events = chain_events(capture);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].level, base::log::Level::Debug);
    EXPECT_EQ(events[0].message, "provider in chain did not provide credentials");
    EXPECT_EQ(events[0].field("provider"), "A");
    EXPECT_EQ(events[0].field("context").rfind("the credential provider was not enabled: not here (", 0), 0u)
        << events[0].field("context");
    EXPECT_EQ(events[1].message, "loaded credentials");
    EXPECT_EQ(events[1].field("provider"), "B");
    EXPECT_TRUE(events[1].spans.empty());
    if (later) {
      // What a provider logs while it loads is inside the chain's span for it.
      const std::string text = plain.text();
      EXPECT_NE(text.find("credentials_provider_chain{provider=A}: chain_test: loading"), std::string::npos) << text;
      EXPECT_NE(text.find("credentials_provider_chain{provider=B}: chain_test: loading"), std::string::npos) << text;
    }
    EXPECT_EQ(plain.text().find("SEKRET"), std::string::npos);
  }
}

TEST(CredentialsProviderChain, StopsAtAnyOtherError) {
  base::log::ScopedCapture capture;
  Fixed second = fixed(Answer::Ok);
  auto calls = second.calls;
  auto chain = CredentialsProviderChain::first_try("A", fixed(Answer::Fails)).or_else("X", std::move(second));
  auto creds = base::block_on(chain.credentials());
  ASSERT_FALSE(creds.has_value());
  EXPECT_EQ(creds.error().kind(), CredentialsError::Kind::ProviderError);
  EXPECT_EQ(creds.error().source()->message(), "boom");
  EXPECT_EQ(*calls, 0);
  auto events = chain_events(capture);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, base::log::Level::Warn);
  EXPECT_EQ(events[0].message, "provider failed to provide credentials");
  EXPECT_EQ(events[0].field("provider"), "A");
  EXPECT_EQ(events[0].field("error").rfind("an error occurred while loading credentials: boom (", 0), 0u);
}

TEST(CredentialsProviderChain, ExhaustedIsNotLoaded) {
  base::log::ScopedCapture capture;
  auto chain = CredentialsProviderChain::first_try("A", fixed(Answer::NotLoaded)).or_else("B", fixed(Answer::NotLoaded));
  auto creds = base::block_on(chain.credentials());
  ASSERT_FALSE(creds.has_value());
  EXPECT_TRUE(creds.error().is_not_loaded());
  EXPECT_EQ(creds.error().source()->message(), "no providers in chain provided credentials");
  EXPECT_EQ(chain_events(capture).size(), 2u);
  // Every call starts again at the first entry; as a provider the chain answers the same.
  auto again = base::block_on(chain.provide_credentials().get());
  EXPECT_TRUE(again.error().is_not_loaded());
}

TEST(CredentialsProviderChain, DebugAndFallback) {
  Fixed with_fallback = fixed(Answer::Ok);
  with_fallback.fallback = "fb";
  Fixed later_fallback = fixed(Answer::Ok);
  later_fallback.fallback = "later";
  auto chain = CredentialsProviderChain::first_try("Environment", fixed(Answer::Ok))
                   .or_else("Profile", std::move(with_fallback))
                   .or_else(std::string("owned"), std::move(later_fallback));
  EXPECT_EQ(base::debug_string(chain), "CredentialsProviderChain { providers: [\"Environment\", \"Profile\", \"owned\"] }");
  // The first provider that offers one, though the first would have loaded.
  EXPECT_EQ(chain.fallback_on_interrupt()->access_key_id(), "fb");
  EXPECT_FALSE(CredentialsProviderChain::first_try("A", fixed(Answer::Ok)).fallback_on_interrupt());
}

}  // namespace
}  // namespace nxr_config::meta::credentials::chain
