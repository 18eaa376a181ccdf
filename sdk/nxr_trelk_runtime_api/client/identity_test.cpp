#include "nxr_trelk_runtime_api/client/identity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/zeroizing_string.hpp"
#include "nxr_trelk_runtime_api/client/auth.hpp"
#include "nxr_trelk_runtime_api/client/identity/http.hpp"

namespace {

using namespace nxr_trelk_runtime_api::client;
using identity::Identity;
using identity::http::Token;

struct AccountId {
  std::string id;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("AccountId").field(id).finish(); }
};
struct Region {
  std::string name;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("Region").field(name).finish(); }
};

TEST(Identity, DataExpiryAndProperties) {
  auto built = Identity::builder().data(std::string("creds")).property(AccountId{"123"}).build();
  ASSERT_TRUE(built.has_value());
  const Identity& id = *built;
  ASSERT_NE(id.data<std::string>(), nullptr);
  EXPECT_EQ(*id.data<std::string>(), "creds");
  EXPECT_EQ(id.data<int>(), nullptr);
  EXPECT_EQ(id.property<AccountId>()->id, "123");
  EXPECT_EQ(id.property<Region>(), nullptr);  // a property of another type
  EXPECT_FALSE(id.expiration().has_value());
  EXPECT_EQ(base::debug_string(id),
            R"(Identity { data: "creds", expiration: None, property_0: TypeErasedBox[!Clone]:AccountId("123") })");

  Identity copy = id;  // shares the data
  EXPECT_EQ(copy.data<std::string>(), id.data<std::string>());

  auto two = Identity::builder()
                 .data(7)
                 .expiration(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)))
                 .property(AccountId{"a"})
                 .property(Region{"r"})
                 .build();
  std::string text = base::debug_string(*two);
  EXPECT_TRUE(text.starts_with("Identity { data: 7, expiration: Some(SystemTime { tv_sec: 1700000000, tv_nsec: 0 }), property_0: "))
      << text;
  EXPECT_NE(text.find(", property_1: "), std::string::npos) << text;
  EXPECT_EQ(text.find("property_2"), std::string::npos);

  Identity plain(std::string("x"), std::nullopt);
  EXPECT_EQ(base::debug_string(plain), R"(Identity { data: "x", expiration: None })");
}

TEST(Identity, BuildWithoutDataFails) {
  auto missing = Identity::builder().property(AccountId{"1"}).build();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().field(), "data");
  EXPECT_EQ(base::debug_string(missing.error()), R"(BuildError { kind: MissingRequiredField("data") })");
}

struct FixedResolver final : identity::ResolveIdentity {
  FixedResolver() = default;
  explicit FixedResolver(identity::IdentityCachePartition p) : own(p) {}
  std::optional<identity::IdentityCachePartition> own;
  void fmt_debug(base::DebugFormatter& f) const override { f.write("FixedResolver"); }
  identity::IdentityFuture resolve_identity(const identity::RuntimeComponents&, const identity::ConfigBag&) const override {
    return std::expected<Identity, base::BoxError>(Identity(std::string("id"), std::nullopt));
  }
  std::optional<identity::IdentityCachePartition> cache_partition() const override { return own; }
};

TEST(SharedIdentityResolver, PartitionsAreDistinctUnlessTheResolverHasItsOwn) {
  identity::SharedIdentityResolver first{FixedResolver{}};
  identity::SharedIdentityResolver second{FixedResolver{}};
  EXPECT_FALSE(first.cache_partition() == second.cache_partition());
  EXPECT_LT(first.cache_partition().value(), second.cache_partition().value());

  auto own = identity::IdentityCachePartition::next();
  identity::SharedIdentityResolver keeps{FixedResolver(own)};
  EXPECT_EQ(keeps.cache_partition(), own);
  identity::SharedIdentityResolver third{FixedResolver{}};
  EXPECT_EQ(third.cache_partition().value(), own.value() + 1);  // the resolver's own took no number
  EXPECT_EQ(first.cache_location(), identity::IdentityCacheLocation::RuntimeComponents);
  EXPECT_FALSE(first.fallback_on_interrupt().has_value());
}

struct Freed {
  std::string bytes;
};
std::vector<Freed> g_freed;

class TokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_freed.clear();
    base::detail::set_zeroize_observer([](const char* d, std::size_t n) { g_freed.push_back({std::string(d, n)}); });
  }
  void TearDown() override { base::detail::set_zeroize_observer(nullptr); }
};

TEST_F(TokenTest, NeverShowsItsTextAndWipesItOnLastRelease) {
  for (std::string secret : {std::string("abc"), std::string(300, 'q') + "tail"}) {
    g_freed.clear();
    {
      Token token(secret, std::chrono::system_clock::now());
      Token copy = token;
      EXPECT_EQ(copy.token(), secret);
      EXPECT_EQ(base::debug_string(token), R"(Token { token: "** redacted **" })");
      Identity id(token, token.expiration());
      std::string text = base::debug_string(id);
      EXPECT_EQ(text.find(secret.substr(0, 3)), std::string::npos) << text;
      EXPECT_NE(text.find("** redacted **"), std::string::npos);
      { Token last_but_one = copy; }
      EXPECT_TRUE(g_freed.empty());  // copies share one record
    }
    ASSERT_EQ(g_freed.size(), 1u);
    EXPECT_GT(g_freed[0].bytes.size(), secret.size());
    EXPECT_TRUE(std::all_of(g_freed[0].bytes.begin(), g_freed[0].bytes.end(), [](char c) { return c == 0; }));
  }
}

TEST(Auth, SchemeIdsOptionsAndPreference) {
  auth::AuthSchemeId fixed("noAuth");
  auth::AuthSchemeId owned(std::string("noAuth"));
  EXPECT_EQ(fixed, owned);
  EXPECT_TRUE(fixed.is_static());
  EXPECT_FALSE(owned.is_static());
  EXPECT_EQ(auth::AuthSchemeIdHash()(fixed), auth::AuthSchemeIdHash()(owned));
  EXPECT_EQ(base::debug_string(fixed), R"(AuthSchemeId { scheme_id: "noAuth" })");

  auth::AuthSchemePreference preference({"b", "a", auth::AuthSchemeId(std::string("b"))});
  ASSERT_EQ(preference.ids().size(), 3u);
  EXPECT_EQ(preference.ids()[0].as_str(), "b");
  EXPECT_EQ(preference.ids()[1].as_str(), "a");
  EXPECT_EQ(preference.ids()[2].as_str(), "b");

  auto option = auth::AuthSchemeOptionBuilder().scheme_id("nxr4").build();
  ASSERT_TRUE(option.has_value());
  EXPECT_FALSE(option->properties().has_value());
  EXPECT_FALSE(auth::AuthSchemeOptionBuilder().build().has_value());
}

}  // namespace
