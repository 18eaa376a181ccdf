/*
 * Checks the response readers and the record types of this client with GoogleTest. The reader
 * tests feed bodies and headers straight into the de_ functions, with no server, and compare
 * either the debug text of the output or the text of the error. One of them mutates the bodies of
 * two fixture files with a fixed seed, so a failing round comes back on the next run. The record
 * tests build values through the builders and check missing fields, correctors and enumeration
 * texts.
 */
#include "orvn_sayloom_client/protocol_serde.hpp"

#include <gtest/gtest.h>

#include <random>

#include "nxr_trelk_json/testdata/fixtures.hpp"
#include "orvn_brenvic_client/protocol_serde.hpp"

namespace orvn_sayloom_client::protocol_serde {
namespace {

using nxr_trelk_json::testdata::Outcome;
using nxr_trelk_runtime_api::http::Headers;

// Flattens a reader's result into the success flag and text that the fixture table compares, for
// output types that debug_string can print.
template <class R>
Outcome outcome(const R& r) {
  if (r) return Outcome{true, ::base::debug_string(*r)};
  // The unhandled error's source: the reading or build error.
  const ::base::DynError* source = r.error().source();
  // A source may be absent; the error's own text then stands in, so the null pointer is not
  // followed.
  return Outcome{false, source != nullptr ? source->to_string() : r.error().to_string()};
}

const std::string kFixtures = std::string(KIV_TESTDATA_DIR) + "/reading_fixtures.jsonl";

TEST(SayloomReaders, TheFixtureTable) {
  // The names "profiles" and "customizations" pair a fixture with its reader. Both readers get
  // status 200 and no headers, so the body alone decides the outcome.
  nxr_trelk_json::testdata::run_fixtures(
      kFixtures, {{"profiles", [](std::string_view body) { return outcome(de_list_available_profiles_http_response(200, Headers(), body)); }},
                  {"customizations", [](std::string_view body) {
                     return outcome(de_list_available_customizations_http_response(200, Headers(), body));
                   }}});
}

TEST(SayloomReaders, EveryFixtureBodyIsCheckedAsJson) { nxr_trelk_json::testdata::check_fixtures_with_python(kFixtures); }

TEST(SayloomReaders, TheRequestIdComesFromTheHeaders) {
  Headers headers;
  (void)headers.insert("x-orvn-requestid", "rid-1");
  // An empty body counts as an output with no profiles, not as a reading error.
  auto profiles = de_list_available_profiles_http_response(200, headers, "");
  ASSERT_TRUE(profiles);
  EXPECT_EQ(profiles->request_id(), "rid-1");
  EXPECT_TRUE(profiles->profiles().empty());
  auto customizations = de_list_available_customizations_http_response(204, headers, "{}");
  ASSERT_TRUE(customizations);
  EXPECT_EQ(customizations->request_id(), "rid-1");
  // Without the header the id is nullopt, not an empty string.
  EXPECT_EQ(de_list_available_profiles_http_response(200, Headers(), "{}")->request_id(), std::nullopt);
  // A reading error is the unhandled error with the reading error as its source.
  auto failed = de_list_available_profiles_http_response(200, headers, "[]");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is_unhandled());
  // The outer text stays general whatever went wrong in the body, which is why outcome() above
  // looks at the source instead.
  EXPECT_EQ(failed.error().to_string(), "unhandled error");
}

// The fuzz target's entry points over mutated fixture bodies (flipped, cut, doubled and inserted
// bytes, seeded): every reading ends in an output or an error.
TEST(SayloomReaders, MutatedBodiesReadOrFail) {
  std::vector<std::string> bodies;
  for (const char* file : {"/reading_fixtures.jsonl", "/../../orvn_brenvic_client/testdata/reading_fixtures.jsonl"}) {
    for (const auto& c : nxr_trelk_json::testdata::load_fixtures(std::string(KIV_TESTDATA_DIR) + file)) {
      bodies.push_back(c["body"].get<std::string>());
    }
  }
  // The engine's sequence is fixed by the standard and is reduced with % rather than a
  // distribution, so the same seed gives the same mutations with any standard library.
  std::mt19937 rng(20261217);
  const std::string marks = "{}[]\",:\\ nu0-.eE";
  int outputs = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string body = bodies[rng() % bodies.size()];
    // One to four edits. A cut at 0 empties the body, and the loop must stop there because the
    // next rng() % body.size() would divide by zero.
    for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0 && !body.empty(); --edits) {
      const std::size_t at = rng() % body.size();
      switch (rng() % 4) {
        case 0: body[at] = marks[rng() % marks.size()]; break;
        case 1: body.resize(at); break;
        // Doubles up to 15 bytes in place; substr stops at the end of the body, so a long count
        // near the end is harmless.
        case 2: body.insert(at, body.substr(at, rng() % 16)); break;
        default: body.insert(at, 1, static_cast<char>(rng() % 256)); break;
      }
    }
    outputs += de_list_available_profiles_http_response(200, Headers(), body).has_value();
    outputs += de_list_available_customizations_http_response(200, Headers(), body).has_value();
    outputs += orvn_brenvic_client::protocol_serde::de_list_customizations_http_response(200, Headers(), body).has_value();
  }
  // Guards against a run in which every body fails, which would leave the output paths untried.
  EXPECT_GT(outputs, 0);
}

TEST(SayloomRecords, BuildersCheckTheirRequiredSlotsInOrder) {
  using namespace types;
  struct Case {
    std::expected<void, nxr_trelk_types::error::operation::BuildError> result;
    const char* text;
  };
  // Drops the built record and keeps just the error, so results of different record types fit into
  // one Case array.
  const auto check = [](auto built) -> std::expected<void, nxr_trelk_types::error::operation::BuildError> {
    if (!built) return std::unexpected(std::move(built).error());
    return {};
  };
  // Where several slots are empty, the first in table order is reported: ApplicationProperties
  // with tenant_id and application_qel set also lacks application_type, yet the text names
  // tenant_url.
  const Case cases[] = {
      {check(Profile::builder().build()), "qel was not specified but it is required when building Profile"},
      {check(std::move(Profile::builder().qel("q")).build()),
       "profile_name was not specified but it is required when building Profile"},
      {check(SsoIdentityDetails::builder().build()),
       "instance_qel was not specified but it is required when building SsoIdentityDetails"},
      {check(std::move(SsoIdentityDetails::builder().instance_qel("i")).build()),
       "oidc_client_id was not specified but it is required when building SsoIdentityDetails"},
      {check(std::move(ApplicationProperties::builder().tenant_id("t").application_qel("a")).build()),
       "tenant_url was not specified but it is required when building ApplicationProperties"},
      {check(std::move(PromptLogging::builder().kelbox_uri("k")).build()),
       "toggle was not specified but it is required when building PromptLogging"},
      {check(NotificationsFeature::builder().build()),
       "feature was not specified but it is required when building NotificationsFeature"},
      {check(ResourcePolicy::builder().build()), "effect was not specified but it is required when building ResourcePolicy"},
      {check(Customization::builder().build()), "qel was not specified but it is required when building Customization"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.text;
    const auto* missing = std::get_if<nxr_trelk_types::error::operation::BuildError::MissingField>(&c.result.error().kind());
    // Stops the test before missing is followed, in case the error is of another kind.
    ASSERT_NE(missing, nullptr) << c.text;
    EXPECT_EQ(missing->details, c.text);
  }
  // Records without required fields always build; a setter given none empties its slot.
  EXPECT_TRUE(OptInFeatures::builder().build());
  auto external = std::move(ExternalIdentityDetails::builder().client_id("c").set_client_id(std::nullopt)).build();
  ASSERT_TRUE(external);
  EXPECT_EQ(external->client_id(), std::nullopt);
  // The correctors fill only the required slots.
  auto corrected = std::move(by_user_analytics_correct_errors(ByUserAnalytics::builder())).build();
  ASSERT_TRUE(corrected);
  EXPECT_EQ(corrected->kelbox_uri(), std::nullopt);
  EXPECT_EQ(corrected->toggle(), OptInFeatureToggle::unknown("no value was set"));
  // "no value was set" has 16 characters, so a stray terminator or a cut text would show here.
  EXPECT_EQ(corrected->toggle().unknown_value()->as_str().size(), 16u);
}

TEST(SayloomRecords, EnumerationsCompareTextsExactly) {
  using types::OptInFeatureToggle;
  using types::ProfileStatus;
  EXPECT_EQ(OptInFeatureToggle::from("ON").kind(), OptInFeatureToggle::Kind::On);
  EXPECT_EQ(OptInFeatureToggle::from("OFF").kind(), OptInFeatureToggle::Kind::Off);
  // No case folding and no trimming: "on" and " ON" are both Unknown, and the text is kept as
  // given, even when empty.
  for (const char* other : {"on", "Off", "", " ON"}) {
    const auto t = OptInFeatureToggle::from(other);
    EXPECT_EQ(t.kind(), OptInFeatureToggle::Kind::Unknown) << other;
    EXPECT_EQ(t.as_str(), other);
  }
  EXPECT_EQ(ProfileStatus::entries().size(), 7u);
  for (const auto& [kind, wire] : ProfileStatus::entries()) {
    EXPECT_EQ(ProfileStatus::from(wire).kind(), kind);
    EXPECT_EQ(ProfileStatus::from(wire).as_str(), wire);
  }
  // The debug form prints the C++ kind name, not the wire text; an unknown value prints its text
  // inside a wrapper.
  EXPECT_EQ(::base::debug_string(ProfileStatus::from("UPDATE_FAILED")), "UpdateFailed");
  EXPECT_EQ(::base::debug_string(ProfileStatus::from("x")), "Unknown(UnknownVariantValue(\"x\"))");
  EXPECT_EQ(types::FunctionalityName::from("TRANSFORMATIONS_WEBAPP").kind(),
            types::FunctionalityName::Kind::TransformationsWebApp);
}

}  // namespace
}  // namespace orvn_sayloom_client::protocol_serde
