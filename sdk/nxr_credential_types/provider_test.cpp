/*
 * Exercises the provider handles, their futures and their error texts through small fake
 * providers. The fakes answer with fixed values, either at once or after a short sleep, so that
 * the ready and the pending path of a handle can be compared on the same data. Expiries are small
 * offsets from the clock's epoch, which makes them easy to recognise when they come out again as
 * an identity's expiration.
 */
#include "nxr_credential_types/provider.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "base/runtime.hpp"
#include "base/time.hpp"
#include "nxr_trelk_runtime_api/testdata/components.hpp"

namespace nxr_credential_types::provider {
namespace {

using namespace std::chrono_literals;
using credentials_impl::Credentials;
using nxr_trelk_runtime_api::client::identity::Identity;
using nxr_trelk_runtime_api::client::identity::http::Token;
using SystemTime = std::chrono::system_clock::time_point;

Credentials creds(std::optional<SystemTime> expiry = std::nullopt) {
  return Credentials("AKID", "SEKRET", std::nullopt, expiry, "Test");
}

// Answers after a short sleep (or at once), counting its calls; offers a fallback.
struct Later final : ProvideCredentials {
  // Handles are built from a copy of this struct. The counter sits behind a shared pointer so that
  // calls made on the copy show up in the original.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  bool ready = false;
  void fmt_debug(base::DebugFormatter& f) const override { f.write("Later"); }
  future::ProvideCredentials provide_credentials() const override {
    // Counted before the branch, so a ready and a pending answer both add one.
    ++*calls;
    if (ready) return credentials::Result(creds(SystemTime(42s)));
    return load();
  }
  // Static, so the coroutine does not refer to the provider object that started it.
  static base::awaitable<credentials::Result> load() {
    co_await base::sleep(1ms);
    co_return credentials::Result(creds(SystemTime(42s)));
  }
  std::optional<Credentials> fallback_on_interrupt() const override { return creds(); }
};

struct Tokens final : ProvideToken {
  bool fail = false;
  void fmt_debug(base::DebugFormatter& f) const override { f.write("Tokens"); }
  future::ProvideToken provide_token() const override {
    // The failure is a ready answer too; the error travels in the result, not as an exception.
    if (fail) return token::Result(std::unexpected(TokenError::provider_error("no token")));
    return token::Result(Token("TOKENX", SystemTime(77s)));
  }
};

TEST(ProviderFuture, AReadyResultIsHandedOutOnce) {
  future::ProvideCredentials f = credentials::Result(creds());
  ASSERT_TRUE(f.is_ready());
  auto first = base::block_on(std::move(f).get());
  EXPECT_EQ(first->access_key_id(), "AKID");
  // The result was moved out by the first call, so a second one must end the process. The death
  // test runs it in a child process, and the test goes on afterwards.
  EXPECT_DEATH((void)base::block_on(std::move(f).get()), "cannot be called twice");
  // A pending one runs its computation.
  Later later;
  future::ProvideCredentials pending = later.provide_credentials();
  // The sleep has not run yet; block_on below drives the coroutine to its end.
  EXPECT_FALSE(pending.is_ready());
  EXPECT_EQ(base::block_on(std::move(pending).get())->expiry(), SystemTime(42s));
}

TEST(ErrorTexts, DisplaySourceAndDebug) {
  // The timeout text gives whole seconds, cut and not rounded: 2900ms reads as 2 seconds.
  const std::pair<std::string, CredentialsError> creds_errors[] = {
      {"the credential provider was not enabled", CredentialsError::not_loaded("environment variable not set")},
      {"the credential provider was not enabled", CredentialsError::not_loaded_no_cause()},
      {"credentials provider timed out after 2 seconds", CredentialsError::provider_timed_out(2900ms)},
      {"the credentials provider was not properly configured", CredentialsError::invalid_configuration("bad")},
      {"an error occurred while loading credentials", CredentialsError::provider_error(base::IoError::from_errno(2))},
      {"unexpected credentials error", CredentialsError::unhandled("odd")},
  };
  for (const auto& [text, e] : creds_errors) EXPECT_EQ(e.message(), text);
  EXPECT_EQ(creds_errors[0].second.source()->message(), "environment variable not set");
  EXPECT_EQ(creds_errors[1].second.source(), nullptr);
  EXPECT_EQ(creds_errors[2].second.source(), nullptr);
  // The error itself keeps the full duration; only its text drops the 900ms.
  EXPECT_EQ(creds_errors[2].second.timeout_duration(), 2900ms);
  EXPECT_EQ(creds_errors[4].second.source()->message(), "No such file or directory (os error 2)");
  EXPECT_EQ(base::debug_string(creds_errors[0].second),
            "CredentialsNotLoaded(CredentialsNotLoaded { source: Some(Error(\"environment variable not set\")) })");
  // A missing cause prints as None here, where a given one prints inside Some.
  EXPECT_EQ(base::debug_string(creds_errors[1].second), "CredentialsNotLoaded(CredentialsNotLoaded { source: None })");
  EXPECT_EQ(base::debug_string(creds_errors[2].second),
            "ProviderTimedOut(ProviderTimedOut { timeout_duration: 2.9s })");
  EXPECT_EQ(base::debug_string(creds_errors[3].second), "InvalidConfiguration(InvalidConfiguration { source: Error(\"bad\") })");
  // The pretty form puts each level on lines of its own, with four spaces of indent and trailing
  // commas.
  EXPECT_EQ(base::debug_string_pretty(creds_errors[5].second),
            "Unhandled(\n    Unhandled {\n        source: Error(\"odd\"),\n    },\n)");
  // The context form joins the message and its source with a colon, then adds the debug form in
  // parentheses.
  EXPECT_EQ(base::DisplayErrorContext(creds_errors[0].second),
            "the credential provider was not enabled: environment variable not set (CredentialsNotLoaded(CredentialsNotLoaded "
            "{ source: Some(Error(\"environment variable not set\")) }))");

  // The same cut applies to tokens: 999ms is under one second and reads as 0 seconds.
  const std::pair<std::string, TokenError> token_errors[] = {
      {"the access token provider was not enabled", TokenError::not_loaded("no")},
      {"access token provider timed out after 0 seconds", TokenError::provider_timed_out(999ms)},
      {"the access token provider was not properly configured", TokenError::invalid_configuration("bad")},
      {"an error occurred while loading an access token", TokenError::provider_error("x")},
      {"unexpected access token providererror", TokenError::unhandled("x")},
  };
  for (const auto& [text, e] : token_errors) EXPECT_EQ(e.message(), text);
  // Here the source is printed without Some, unlike in the credentials error of the same kind.
  EXPECT_EQ(base::debug_string(token_errors[0].second), "TokenNotLoaded(TokenNotLoaded { source: Error(\"no\") })");
  EXPECT_EQ(token_errors[1].second.source(), nullptr);

  // Boxed, the error keeps its type and its chain.
  base::BoxError boxed(CredentialsError::not_loaded("inner"));
  // The type must survive boxing, since callers find the kind of failure by casting back.
  ASSERT_TRUE(boxed.is<CredentialsError>());
  EXPECT_EQ(boxed.source()->message(), "inner");
}

TEST(SharedCredentialsProvider, PartitionsDebugAndForwarding) {
  Later inner;
  // Both handles come from the same provider, yet each construction takes a partition of its own.
  const SharedCredentialsProvider a(inner), b(inner);
  // Copying a handle is different: the copy keeps the partition, and with it the cached identities
  // it stands for.
  const SharedCredentialsProvider a2 = a;
  EXPECT_NE(a.cache_partition(), b.cache_partition());
  EXPECT_EQ(a2.cache_partition(), a.cache_partition());
  EXPECT_EQ(a.identity_resolver().cache_partition(), a.cache_partition());
  EXPECT_EQ(base::debug_string(a),
            "SharedCredentialsProvider(Later, IdentityCachePartition(" + std::to_string(a.cache_partition().value()) + "))");
  // The wrapped provider would offer a fallback; the handle does not pass it on.
  EXPECT_TRUE(inner.fallback_on_interrupt());
  EXPECT_FALSE(a.fallback_on_interrupt());
  EXPECT_FALSE(a.identity_resolver().fallback_on_interrupt());

  // The future outlives the handle.
  auto pending = SharedCredentialsProvider(Later{}).provide_credentials();
  // The temporary handle is already destroyed at this point, so the pending task must be holding
  // the provider by itself.
  EXPECT_EQ(base::block_on(std::move(pending).get())->expiry(), SystemTime(42s));

  // Fixed credentials are their own provider: ready, a copy each time.
  const SharedCredentialsProvider fixed(creds());
  auto now = fixed.provide_credentials();
  EXPECT_TRUE(now.is_ready());
  // Compared by debug form, which shows that the wrapped provider is the credentials value itself.
  EXPECT_EQ(base::debug_string(fixed.inner()), base::debug_string(creds()));
}

TEST(SharedCredentialsProvider, ResolvesIdentitiesThatExpireWithTheCredentials) {
  // The first pass takes the path that converts at once, the second the path that awaits; the
  // outcome must be the same.
  for (bool ready : {true, false}) {
    Later inner;
    inner.ready = ready;
    const SharedCredentialsProvider shared(inner);
    auto future = shared.resolve_identity();
    // Resolving must not turn a ready answer into a pending one, nor the reverse.
    EXPECT_EQ(future.is_ready(), ready);
    auto identity = base::block_on(std::move(future).get());
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->expiration(), SystemTime(42s));
    EXPECT_EQ(identity->data<Credentials>()->access_key_id(), "AKID");
    // One resolution asks the provider exactly once, read here through the counter shared with the
    // handle's copy.
    EXPECT_EQ(*inner.calls, 1);
  }
  // A failure is the CredentialsError itself.
  struct Failing final : ProvideCredentials {
    void fmt_debug(base::DebugFormatter& f) const override { f.write("Failing"); }
    future::ProvideCredentials provide_credentials() const override {
      return credentials::Result(std::unexpected(CredentialsError::provider_error("boom")));
    }
  };
  auto failed = base::block_on(SharedCredentialsProvider(Failing{}).resolve_identity().get());
  ASSERT_FALSE(failed.has_value());
  // The cast works only if the error was boxed as it is, without another error around it.
  ASSERT_TRUE(failed.error().is<CredentialsError>());
  EXPECT_EQ(failed.error().downcast_ref<CredentialsError>()->kind(), CredentialsError::Kind::ProviderError);
}

TEST(SharedTokenProvider, ResolvesIdentitiesThatExpireWithTheToken) {
  const SharedTokenProvider a(Tokens{}), b(Tokens{});
  EXPECT_NE(a.cache_partition(), b.cache_partition());
  // The template constructor excludes the handle's own type, so this is a plain copy. Wrapping the
  // handle instead would have drawn a new partition.
  EXPECT_EQ(SharedTokenProvider(a).cache_partition(), a.cache_partition());
  EXPECT_EQ(base::debug_string(a),
            "SharedTokenProvider(Tokens, IdentityCachePartition(" + std::to_string(a.cache_partition().value()) + "))");
  // The resolver interface demands runtime components and a config bag, though the handle's
  // resolver uses neither.
  auto identity = base::block_on(a.identity_resolver().resolve_identity(
      *nxr_trelk_runtime_api::testdata::complete("c").build(), nxr_trelk_types::config_bag::ConfigBag::base()).get());
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->expiration(), SystemTime(77s));
  EXPECT_EQ(identity->data<Token>()->token(), "TOKENX");
  // The token text must not appear in debug output, which may end up in logs.
  EXPECT_EQ(base::debug_string(*identity).find("TOKENX"), std::string::npos);
  Tokens failing;
  failing.fail = true;
  // The flag is set before the handle is built, because the handle keeps its own copy of the
  // provider.
  auto failed = base::block_on(SharedTokenProvider(failing).resolve_identity().get());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "an error occurred while loading an access token");
}

}  // namespace
}  // namespace nxr_credential_types::provider
