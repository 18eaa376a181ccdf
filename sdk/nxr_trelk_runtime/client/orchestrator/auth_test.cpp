/*
 * Checks how a call's auth scheme is chosen, how its identity is resolved and how the request is
 * signed, using fake resolvers that answer from preset values. Most tests build a Call, adjust its
 * schemes, resolvers, endpoint and bag, and then run resolve(), which builds the components and
 * blocks on resolve_identity. The fakes are copied into the components but count through shared
 * pointers, so a test can still read how often they were asked. Settings therefore have to be in
 * place before resolve() runs. The last test skips the fixture and calls sign_request directly.
 */
#include "nxr_trelk_runtime/client/orchestrator/auth.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "nxr_trelk_runtime/client/auth/http.hpp"
#include "nxr_trelk_runtime_api/client/identity/http.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"
#include "nxr_trelk_runtime_api/testdata/components.hpp"
#include "nxr_trelk_types/primitive.hpp"

namespace {

using namespace nxr_trelk_runtime::client::orchestrator::auth;
using nxr_trelk_runtime_api::client::auth::AuthSchemeOptionResolverParams;
using nxr_trelk_runtime_api::client::auth::ResolveAuthSchemeOptions;
using nxr_trelk_runtime_api::client::endpoint::EndpointFuture;
using nxr_trelk_runtime_api::client::endpoint::EndpointResolverParams;
using nxr_trelk_runtime_api::client::endpoint::ResolveEndpoint;
using nxr_trelk_runtime_api::client::identity::IdentityFuture;
using nxr_trelk_runtime_api::client::identity::ResolveIdentity;
using nxr_trelk_runtime_api::client::identity::http::Token;
using nxr_trelk_runtime_api::client::interceptors::context::Input;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using nxr_trelk_types::Document;
using nxr_trelk_types::config_bag::FrozenLayer;
using nxr_trelk_types::config_bag::Layer;
namespace testdata = nxr_trelk_runtime_api::testdata;

// The token the fake identities carry. It has to be distinctive, because one test searches the log
// records for it and another expects it in the signed header.
constexpr std::string_view SECRET = "s3cr3t-t0ken";

// A value that must be awaited, for resolvers that answer later instead of at once.
template <class T>
base::awaitable<T> later_value(T value) {
  co_return value;
}

struct Options final : ResolveAuthSchemeOptions {
  std::vector<AuthSchemeOption> options;
  bool later = false;
  void fmt_debug(base::DebugFormatter& f) const override { f.write("Options"); }
  nxr_trelk_runtime_api::client::auth::AuthSchemeOptionsFuture resolve_auth_scheme_options_v2(
      const AuthSchemeOptionResolverParams&, const ConfigBag&, const RuntimeComponents&) const override {
    // Copied, since the method is const and the preset list must stay intact for another call.
    std::expected<std::vector<AuthSchemeOption>, base::BoxError> result(options);
    if (later) return later_value(std::move(result));
    return result;
  }
};

// An endpoint with an optional "authSchemes" property; counts its resolutions.
struct Endpoints final : ResolveEndpoint {
  // Shared between copies: Call::resolve hands a copy of this resolver to the builder, yet the
  // test reads the count from its own object. The pointer also lets the const method increment it.
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  std::optional<Document> auth_schemes;
  bool later = false;
  void fmt_debug(base::DebugFormatter& f) const override { f.write("Endpoints"); }
  EndpointFuture resolve_endpoint(const EndpointResolverParams&) const override {
    ++*calls;
    auto b = Endpoint::builder().url("https://service.test");
    // With no value set, the endpoint carries no such property and so rejects no scheme.
    if (auth_schemes) b.property("authSchemes", *auth_schemes);
    std::expected<Endpoint, base::BoxError> result(*b.build());
    if (later) return later_value(std::move(result));
    return result;
  }
};

// A token (with an optional property layer) or a failure; counts its calls.
struct Tokens final : ResolveIdentity {
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  bool fail = false;
  std::optional<FrozenLayer> layer;
  bool later = false;
  void fmt_debug(base::DebugFormatter& f) const override { f.write("Tokens"); }
  IdentityFuture resolve_identity(const RuntimeComponents&, const ConfigBag&) const override {
    // The answer is computed before it is wrapped, so the call is counted at once even when the
    // result is delivered later.
    if (later) return later_value(answer());
    return answer();
  }
  std::expected<Identity, base::BoxError> answer() const {
    // Counted before the failure check, so a failed resolution counts too.
    ++*calls;
    if (fail) return std::unexpected(base::BoxError::msg("no credentials"));
    auto b = Identity::builder().data(Token(SECRET, std::nullopt));
    if (layer) b.set_property(*layer);
    return *std::move(b).build();
  }
};

// A marker value for the bag. Its number tells which property layer it was read from.
struct Setting {
  int value;
  using Storer = nxr_trelk_types::config_bag::StoreReplace<Setting>;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_tuple("Setting").field(value).finish(); }
};
FrozenLayer layer_with(int value) {
  Layer l("setting");
  l.store_put(Setting{value});
  return std::move(l).freeze();
}

// One call's components and bag, ready except for the schemes and resolvers under test. Both stay
// accessible after resolve(), so a test can inspect the layers that resolution pushed onto the
// bag.
struct Call {
  RuntimeComponentsBuilder builder{"test"};
  Endpoints endpoints;
  ConfigBag bag = ConfigBag::base();

  explicit Call(std::vector<AuthSchemeOption> options, bool options_later = false) {
    Options o;
    o.options = std::move(options);
    o.later = options_later;
    builder.set_auth_scheme_option_resolver(std::move(o));
    builder.set_identity_cache(testdata::Cache{});
    builder.set_retry_strategy(testdata::Strategy{});
    // The components need one scheme and one resolver; no option names these.
    scheme("filler").resolver("filler");
    // Both kinds of resolver parameters travel in the bag. Their contents don't matter here, as
    // the fakes ignore them.
    Layer l("operation");
    l.store_put(AuthSchemeOptionResolverParams(std::string("params")));
    l.store_put(EndpointResolverParams(std::string("endpoint params")));
    bag.push_layer(std::move(l));
  }
  // Registers a scheme without a resolver. Adding the resolver is a separate step so that a test
  // can leave it out and provoke that rejection.
  Call& scheme(std::string id) {
    builder.push_auth_scheme(nxr_trelk_runtime_api::client::auth::SharedAuthScheme(testdata::Scheme(id, id)));
    return *this;
  }
  Call& resolver(std::string id, Tokens tokens = {}) {
    builder.set_identity_resolver(AuthSchemeId(std::move(id)), std::move(tokens));
    return *this;
  }
  std::expected<ResolvedIdentity, base::BoxError> resolve() {
    // Set here and not in the constructor, so that changes a test makes to the endpoints member
    // beforehand are part of the copy.
    builder.set_endpoint_resolver(endpoints);
    auto built = RuntimeComponentsBuilder(builder).build();
    EXPECT_TRUE(built.has_value());
    // Kept in a member because resolve_identity takes the components by reference and they must
    // outlive the awaitable.
    components = *std::move(built);
    return base::block_on(resolve_identity(*components, bag));
  }
  std::optional<RuntimeComponents> components;
};

// Options with an id only, without a property layer.
std::vector<AuthSchemeOption> ids(std::vector<std::string> names) {
  std::vector<AuthSchemeOption> out;
  for (auto& n : names) out.emplace_back(AuthSchemeId(std::move(n)));
  return out;
}

TEST(ResolveIdentity, NamesEveryRejectedOption) {
  EXPECT_EQ(Call({}).resolve().error().message(),
            "no auth options are available. This can happen if there's a problem with the service model, or if there is "
            "a codegen bug.");
  // The filler scheme is registered even here, so this message depends on the options: none of a,
  // b and c has a scheme of its own.
  EXPECT_EQ(Call(ids({"a", "b", "c"})).resolve().error().message(),
            "no auth schemes are registered. This can happen if there's a problem with the service model, or if there is "
            "a codegen bug.");

  // Two different reasons in one message, in option order: u has no scheme, while r has a scheme
  // but no identity resolver.
  Call mixed(ids({"u", "r"}));
  mixed.scheme("r");
  auto failed = mixed.resolve();
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is<NoMatchingAuthSchemeError>());
  EXPECT_EQ(failed.error().message(),
            "failed to select an auth scheme to sign the request with. \"u\" wasn't a valid option because no auth scheme "
            "was registered for it. \"r\" wasn't a valid option because there was no identity resolver for it. Be sure to "
            "set an identity, such as credentials, auth token, or other identity type that is required for this service.");

  // One more than ExploredList::CAPACITY. s1 to s8 are listed with their reasons, and s9 only sets
  // the truncated flag, which adds the closing note.
  std::vector<std::string> nine;
  for (int i = 1; i <= 9; ++i) nine.push_back("s" + std::to_string(i));
  Call many(ids(nine));
  for (const auto& id : nine) many.scheme(id);
  std::string text = many.resolve().error().message();
  EXPECT_NE(text.find("\"s8\" wasn't a valid option because there was no identity resolver for it."), std::string::npos);
  EXPECT_EQ(text.find("\"s9\""), std::string::npos);
  const std::string note = " Note: there were other auth schemes that were evaluated that weren't listed here.";
  EXPECT_EQ(text.substr(text.size() - note.size()), note);

  // The endpoint lists only b: a is rejected as a likely bug.
  Call listed(ids({"a"}));
  // Scheme and resolver are both present, so only the endpoint's list can reject a.
  listed.scheme("a").resolver("a");
  listed.endpoints.auth_schemes = Document(Document::Array{Document(Document::Object{{"name", Document("b")}})});
  EXPECT_EQ(listed.resolve().error().message(),
            "failed to select an auth scheme to sign the request with. \"a\" wasn't a valid option because there is auth "
            "config in the endpoint config, but this scheme wasn't listed in it. This is likely a bug.");
}

TEST(ResolveIdentity, ThePreferenceReordersTheOptionsStably) {
  auto order = [](const std::vector<AuthSchemeOption>& options) {
    std::string out;
    for (const auto& o : options) out += o.scheme_id().as_str();
    return out;
  };
  auto abc = [] { return ids({"A", "B", "C"}); };
  // With {C, A}, the options A, B, C become C, A, B. In {B, A, B} the second B counts, which makes
  // the preference A, B and leaves the order as it was. X matches no option and changes nothing.
  AuthSchemePreference ca({"C", "A"}), bab({"B", "A", "B"}), unknown({"X"}), empty({});
  EXPECT_EQ(order(reprioritize_with_auth_scheme_preference(abc(), &ca)), "CAB");
  EXPECT_EQ(order(reprioritize_with_auth_scheme_preference(abc(), &bab)), "ABC");
  EXPECT_EQ(order(reprioritize_with_auth_scheme_preference(abc(), &unknown)), "ABC");
  EXPECT_EQ(order(reprioritize_with_auth_scheme_preference(abc(), &empty)), "ABC");
  EXPECT_EQ(order(reprioritize_with_auth_scheme_preference(abc(), nullptr)), "ABC");
  // Both options named A move ahead of B, and the preferred C, which isn't offered, adds nothing.
  EXPECT_EQ(order(reprioritize_with_auth_scheme_preference(ids({"A", "B", "A"}), &ca)), "AAB");

  Call preferred(ids({"A", "B"}));
  preferred.scheme("A").resolver("A").scheme("B").resolver("B");
  // A is usable too and comes first in the options, so only the preference in the bag can make B
  // the result.
  preferred.bag.interceptor_state().store_put(AuthSchemePreference({"B"}));
  EXPECT_EQ(preferred.resolve()->scheme_id.as_str(), "B");
}

TEST(ResolveIdentity, TheLegacyPathResolvesTheEndpointPerCandidate) {
  // Only the last element names a scheme. The others are a string, an object with a numeric name
  // and an object without a name; they must be skipped without ending the search.
  auto b_only = Document(Document::Array{Document("not an object"), Document(Document::Object{{"name", Document(nxr_trelk_types::Number::pos_int(1))}}),
                                         Document(Document::Object{{"other", Document("A")}}),
                                         Document(Document::Object{{"name", Document("B")}})});
  Call legacy(ids({"A", "B"}));
  legacy.scheme("A").resolver("A").scheme("B").resolver("B");
  legacy.endpoints.auth_schemes = b_only;
  auto chosen = legacy.resolve();
  ASSERT_TRUE(chosen.has_value()) << chosen.error().message();
  EXPECT_EQ(chosen->scheme_id.as_str(), "B");
  // Once for A, which the endpoint's list rejects, and once for B.
  EXPECT_EQ(*legacy.endpoints.calls, 2);
  ASSERT_TRUE(chosen->endpoint.has_value());
  EXPECT_EQ(chosen->endpoint->url(), "https://service.test");

  // With the marker the endpoint is left to the attempt.
  Call current(ids({"A", "B"}));
  current.scheme("A").resolver("A").scheme("B").resolver("B");
  current.endpoints.auth_schemes = b_only;
  // The same setup as above now yields A, because the list that would reject it is never
  // consulted.
  current.bag.interceptor_state().store_put(AuthSchemeAndEndpointOrchestrationV2{});
  auto first = current.resolve();
  EXPECT_EQ(first->scheme_id.as_str(), "A");
  EXPECT_FALSE(first->endpoint.has_value());
  EXPECT_EQ(*current.endpoints.calls, 0);

  Call not_a_list(ids({"A"}));
  not_a_list.scheme("A").resolver("A");
  not_a_list.endpoints.auth_schemes = Document("A");
  auto bad = not_a_list.resolve();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "expected an array for `authSchemes` in endpoint config");
  // A malformed property is reported as its own error, not as a rejected option in
  // NoMatchingAuthSchemeError.
  EXPECT_TRUE(bad.error().is<AuthOrchestrationError>());

  // Endpoints cannot describe the absence of auth.
  Call no_auth(ids({"noAuth"}));
  no_auth.scheme("noAuth").resolver("noAuth");
  // The list names only B, yet noAuth is accepted, since it is exempt from the lookup.
  no_auth.endpoints.auth_schemes = b_only;
  EXPECT_EQ(no_auth.resolve()->scheme_id.as_str(), "noAuth");
}

TEST(ResolveIdentity, TheFirstUsableOptionDecidesAndItsIdentityLayerWins) {
  Tokens failing;
  failing.fail = true;
  Tokens later;
  Call failed(ids({"A", "B"}));
  failed.scheme("A").resolver("A", failing).scheme("B").resolver("B", later);
  auto r = failed.resolve();
  ASSERT_FALSE(r.has_value());
  // A has a scheme and a resolver, so it is the choice. Its identity failure ends the resolution
  // with the resolver's own error instead of falling back to B, whose resolver is never asked.
  EXPECT_EQ(r.error().message(), "no credentials");
  EXPECT_EQ(*later.calls, 0);

  Tokens layered;
  layered.layer = layer_with(2);
  // The option's layer holds 1 and the identity's layer holds 2. Reading 2 afterwards shows that
  // the identity's layer takes precedence in the bag.
  Call call({AuthSchemeOption(AuthSchemeId("A"), layer_with(1))});
  call.scheme("A").resolver("A", layered);
  // Must exist before resolve() runs in order to record its log output.
  base::log::ScopedCapture capture;
  auto resolved = call.resolve();
  ASSERT_TRUE(resolved.has_value());
  ASSERT_NE(call.bag.load<Setting>(), nullptr);
  EXPECT_EQ(call.bag.load<Setting>()->value, 2);
  // Makes sure something was captured; with no records the loop below would pass without checking
  // anything.
  EXPECT_TRUE(capture.contains("resolved identity"));
  for (const auto& record : capture.records()) {
    EXPECT_EQ(record.message.find(SECRET), std::string::npos) << record.message;
    for (const auto& field : record.fields) EXPECT_EQ(field.value.find(SECRET), std::string::npos) << field.value;
  }
}

// Resolvers that answer later (awaited) instead of at once lead to the same choices.
TEST(ResolveIdentity, ResolversThatAnswerLaterGiveTheSameOutcome) {
  struct Later {
    bool options, endpoint, identity;
  };
  const auto b_only = Document(Document::Array{Document(Document::Object{{"name", Document("B")}})});
  // Each resolver is delayed alone first, then all three together, so a wrong switch from the
  // immediate to the awaited path shows up at the step that caused it.
  for (Later later : {Later{true, false, false}, Later{false, true, false}, Later{false, false, true}, Later{true, true, true}}) {
    SCOPED_TRACE(::testing::Message() << later.options << later.endpoint << later.identity);
    Tokens tokens;
    tokens.later = later.identity;
    tokens.layer = layer_with(3);
    Call legacy(ids({"u", "A", "B"}), later.options);
    legacy.endpoints.later = later.endpoint;
    legacy.endpoints.auth_schemes = b_only;
    legacy.scheme("A").resolver("A", tokens).scheme("B").resolver("B", tokens);
    auto chosen = legacy.resolve();
    ASSERT_TRUE(chosen.has_value()) << chosen.error().message();
    EXPECT_EQ(chosen->scheme_id.as_str(), "B");
    // Three options but two resolutions: u is rejected for its missing scheme before an endpoint
    // is asked for.
    EXPECT_EQ(*legacy.endpoints.calls, 2);
    // A and B share this counter through their copies of tokens. A count of one means A was
    // rejected by the endpoint before its identity was requested.
    EXPECT_EQ(*tokens.calls, 1);
    ASSERT_TRUE(chosen->endpoint.has_value());
    EXPECT_EQ(chosen->endpoint->url(), "https://service.test");
    ASSERT_NE(legacy.bag.load<Setting>(), nullptr);
    EXPECT_EQ(legacy.bag.load<Setting>()->value, 3);

    Tokens failing;
    failing.fail = true;
    failing.later = later.identity;
    Call failed(ids({"B"}), later.options);
    failed.endpoints.later = later.endpoint;
    // This endpoint has no authSchemes, so B passes that check and the failure comes from its
    // identity.
    failed.scheme("B").resolver("B", failing);
    auto r = failed.resolve();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "no credentials");

    Call listed(ids({"a"}), later.options);
    listed.endpoints.later = later.endpoint;
    listed.endpoints.auth_schemes = b_only;
    listed.scheme("a").resolver("a");
    auto rejected = listed.resolve();
    ASSERT_FALSE(rejected.has_value());
    EXPECT_TRUE(rejected.error().is<NoMatchingAuthSchemeError>());
  }
}

TEST(SignRequest, SignsWithTheChosenSchemeAndTheEndpointsConfig) {
  auto builder = testdata::complete("c");
  builder.push_auth_scheme(nxr_trelk_runtime_api::client::auth::SharedAuthScheme(nxr_trelk_runtime::client::auth::http::BearerAuthScheme{}));
  auto components = *std::move(builder).build();
  const Identity token(Token(SECRET, std::nullopt), std::nullopt);
  InterceptorContext ctx(Input::erase(std::string("input")));
  // Signing works on the request held by the context, so one has to be set first.
  ctx.set_request(nxr_trelk_runtime_api::http::Request());
  ConfigBag bag = ConfigBag::base();
  auto endpoint = [](std::string listed) {
    return *Endpoint::builder()
                .url("https://service.test")
                .property("authSchemes", Document(Document::Array{Document(Document::Object{{"name", Document(listed)}})}))
                .build();
  };
  // sign_request takes no endpoint argument and reads it from the bag, so it must be stored before
  // the call.
  bag.interceptor_state().store_put(endpoint("httpBearerAuth"));
  ASSERT_TRUE(sign_request("httpBearerAuth", token, ctx, components, bag).has_value());
  EXPECT_EQ(ctx.request()->headers().get("authorization"), "Bearer " + std::string(SECRET));

  // No scheme with this id was added above, and signing reports that as an error value.
  EXPECT_EQ(sign_request("nxr4", token, ctx, components, bag).error().message(), "should be configured");
  // Replaces the endpoint stored earlier. The scheme is still registered, but the endpoint's list
  // no longer names it, which is an error when signing, whereas resolve_identity would pass over
  // the option.
  bag.interceptor_state().store_put(endpoint("other"));
  EXPECT_EQ(sign_request("httpBearerAuth", token, ctx, components, bag).error().message(), "missing endpoint config");
}

}  // namespace
