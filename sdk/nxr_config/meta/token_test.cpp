// The token provider chain over providers that answer at once: a token, not-loaded (the next
// one is asked, then the chain's own not-loaded error) and a failure (returned with a warning,
// later providers not asked).

#include "nxr_config/meta/token.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/log.hpp"
#include "base/runtime.hpp"

namespace nxr_config::meta::token {
namespace {

using nxr_credential_types::provider::error::TokenErrorKind;
using nxr_credential_types::provider::token::Token;

class Fixed final : public ProvideToken {
 public:
  explicit Fixed(std::function<future::TokenResult()> answer) : answer_(std::move(answer)) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.write("Fixed"); }
  future::ProvideToken provide_token() const override { return answer_(); }

 private:
  std::function<future::TokenResult()> answer_;
};

future::TokenResult ask(const TokenProviderChain& chain) { return base::block_on(chain.token()); }

TEST(TokenProviderChain, AsksInOrderAndStopsAtTheFirstAnswer) {
  {
    auto chain = TokenProviderChain::first_try("One", Fixed([] { return future::TokenResult(Token("TOKEN", std::nullopt)); }));
    base::log::ScopedCapture log;
    auto t = ask(chain);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->token(), "TOKEN");
    auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "loaded access token");
    EXPECT_EQ(records[0].field("provider"), "One");
    EXPECT_EQ(base::debug_string(chain), R"(TokenProviderChain { providers: ["One"] })");
  }
  {
    auto chain = TokenProviderChain::first_try(
        "Missing", Fixed([] { return future::TokenResult(std::unexpected(TokenError::not_loaded("nothing here"))); }));
    base::log::ScopedCapture log;
    auto t = ask(chain);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind(), TokenErrorKind::TokenNotLoaded);
    EXPECT_EQ(base::error_chain(base::Error::from(t.error())),
              "the access token provider was not enabled: no providers in chain provided tokens");
    auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "provider in chain did not provide an access token");
    EXPECT_NE(records[0].field("context").find("nothing here"), std::string::npos);
  }
  {
    auto chain = TokenProviderChain::first_try(
        "Broken", Fixed([] { return future::TokenResult(std::unexpected(TokenError::invalid_configuration("bad"))); }));
    base::log::ScopedCapture log(base::log::Level::Warn);
    auto t = ask(chain);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind(), TokenErrorKind::InvalidConfiguration);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].message, "provider failed to provide an access token");
  }
}

}  // namespace
}  // namespace nxr_config::meta::token
