/*
 * Tests the response reader against a fixture table and one hand-written body, then the record
 * builders and the status enumeration on their own. The reader path corrects missing required
 * members, while a builder used directly reports them, and the two halves pin down that
 * difference.
 */
#include "orvn_brenvic_client/protocol_serde.hpp"

#include <gtest/gtest.h>

#include "nxr_trelk_json/testdata/fixtures.hpp"

namespace orvn_brenvic_client::protocol_serde {
namespace {

using nxr_trelk_json::testdata::Outcome;
using nxr_trelk_runtime_api::http::Headers;

const std::string kFixtures = std::string(KIV_TESTDATA_DIR) + "/reading_fixtures.jsonl";

// Flattens a result into the fixture table's form: the output's debug text, or the error text. The
// source is preferred because it carries the underlying reading error; the outer text serves when
// there is none.
Outcome read(std::string_view body) {
  auto r = de_list_customizations_http_response(200, Headers(), body);
  if (r) return Outcome{true, ::base::debug_string(*r)};
  const ::base::DynError* source = r.error().source();
  return Outcome{false, source != nullptr ? source->to_string() : r.error().to_string()};
}

TEST(BrenvicReaders, TheFixtureTable) { nxr_trelk_json::testdata::run_fixtures(kFixtures, {{"summaries", read}}); }

TEST(BrenvicReaders, EveryFixtureBodyIsCheckedAsJson) { nxr_trelk_json::testdata::check_fixtures_with_python(kFixtures); }

TEST(BrenvicReaders, RequestIdAndTheNumbersAsValues) {
  Headers headers;
  (void)headers.insert("x-orv-request-id", "rid-2");
  // The body leaves out customizationName, a required member, and gives version as 3.0. The read
  // still succeeds: the name is corrected to an empty string and 3.0 becomes the integer 3.
  auto out = de_list_customizations_http_response(
      200, headers, R"({"customizations": [{"qel": "q", "version": 3.0, "updatedAt": -1.5, "status": "ACTIVATED"}]})");
  ASSERT_TRUE(out) << read("").text;
  EXPECT_EQ(out->request_id(), "rid-2");
  ASSERT_EQ(out->customizations().size(), 1u);
  const auto& summary = out->customizations()[0];
  EXPECT_EQ(summary.version(), 3);
  // -1.5 s: two seconds before the epoch and half a second after that.
  EXPECT_EQ(summary.updated_at().secs(), -2);
  // Nanoseconds count forward from the floored second: -2 s + 0.5 s = -1.5 s.
  EXPECT_EQ(summary.updated_at().subsec_nanos(), 500'000'000u);
  EXPECT_EQ(summary.status().kind(), types::CustomizationStatus::Kind::Activated);
  EXPECT_EQ(summary.customization_name(), "");
}

TEST(BrenvicRecords, BuildersAndTheStatusEnumeration) {
  using types::CustomizationStatus;
  using types::CustomizationSummary;
  // Returns the MissingField text; a successful build or another kind of error gives an empty
  // string, which fails the comparison.
  const auto details = [](auto built) {
    EXPECT_FALSE(built);
    if (built) return std::string();
    const auto* missing = std::get_if<nxr_trelk_types::error::operation::BuildError::MissingField>(&built.error().kind());
    return missing != nullptr ? missing->details : std::string();
  };
  // Each step sets one more required field, and the message names the first one still missing in
  // table order. The optional version and description are therefore skipped.
  EXPECT_EQ(details(CustomizationSummary::builder().build()),
            "qel was not specified but it is required when building CustomizationSummary");
  EXPECT_EQ(details(std::move(CustomizationSummary::builder().qel("q")).build()),
            "customization_name was not specified but it is required when building CustomizationSummary");
  EXPECT_EQ(details(std::move(CustomizationSummary::builder().qel("q").customization_name("n")).build()),
            "status was not specified but it is required when building CustomizationSummary");
  EXPECT_EQ(details(std::move(CustomizationSummary::builder().qel("q").customization_name("n").status(CustomizationStatus::Kind::Created))
                        .build()),
            "updated_at was not specified but it is required when building CustomizationSummary");
  EXPECT_EQ(details(operation::list_customizations::ListCustomizationsOutput::builder().build()),
            "customizations was not specified but it is required when building ListCustomizationsOutput");
  EXPECT_EQ(CustomizationStatus::entries().size(), 13u);
  // Each wire string must parse back to its own kind, so a mistyped or doubled table row shows up
  // here.
  for (const auto& [kind, wire] : CustomizationStatus::entries()) EXPECT_EQ(CustomizationStatus::from(wire).kind(), kind);
  // Debug text is the variant name, not the wire string.
  EXPECT_EQ(::base::debug_string(CustomizationStatus::from("DEACTIVATION_FAILED")), "DeactivationFailed");
}

}  // namespace
}  // namespace orvn_brenvic_client::protocol_serde
