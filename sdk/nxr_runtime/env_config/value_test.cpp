/*
 * Checks the lookup of a setting from end to end: which place wins, how the place is worded in
 * texts, traces and errors, and that values stay out of printed output. The tests feed `load` and
 * the two validating calls a fake environment and profile sections parsed from inline text.
 * `accept` and `reject` stand in for a real validator, so a result depends on the lookup alone.
 * The last test takes the other side and searches debug forms and captured log text for marker
 * values.
 */
#include "nxr_runtime/env_config/value.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/log.hpp"
#include "test_support/plain_log.hpp"
#include "nxr_runtime/env_config/source.hpp"

namespace {

using nxr_runtime::env_config::file::EnvConfigFileKind;
using nxr_runtime::env_config::section::EnvConfigSections;
using nxr_runtime::env_config::source::File;
using nxr_runtime::env_config::source::Source;
using nxr_runtime::env_config::value::EnvConfigError;
using nxr_runtime::env_config::value::EnvConfigSource;
using nxr_runtime::env_config::value::EnvConfigValue;
using nxr_types::origin::Origin;
using nxr_types::os_shim_internal::Env;

// Parses the text as a single config file with `profile` selected. The caller has to keep the
// result in a variable while it uses a Found, since profile values borrow from it.
EnvConfigSections sections(std::string config, std::string profile = "dev") {
  auto r = EnvConfigSections::parse(Source{{File{EnvConfigFileKind::Config, "/c", std::move(config)}}, std::move(profile)});
  EXPECT_TRUE(r.has_value());
  return std::move(*r);
}

// A validator's error with a cause, to see which cause the lookup error reports.
struct Inner {
  std::string message() const { return "inner"; }
};
struct Rejected {
  // Set by a default initializer, so a plain `Rejected{}` already carries a cause for `source()`
  // to return.
  base::BoxError cause = base::BoxError(Inner{});
  std::string message() const { return "rejected"; }
  // Having this member is what makes EnvConfigError::source take its first branch; an error type
  // without it reports a null cause.
  const base::DynError* source() const { return cause.get(); }
  void fmt_debug(base::DebugFormatter& f) const { f.write("Rejected"); }
};

// Both validators return std::expected because the validating calls take `value_type` and
// `error_type` from the result type.
std::expected<std::string, Rejected> accept(std::string_view v) { return std::string(v); }
std::expected<std::string, Rejected> reject(std::string_view) { return std::unexpected(Rejected{}); }

// Each bit of `mask` fills one place, the lowest bit being the place of highest precedence. Mask
// 10, binary 1010, sets the global variable and the plain profile key, so "global-env" is
// expected.
TEST(EnvConfigValue, PrecedenceOverAllSixteenCombinations) {
  for (int mask = 0; mask < 16; ++mask) {
    bool service_env = mask & 1, global_env = mask & 2, service_profile = mask & 4, global_profile = mask & 8;
    std::map<std::string, std::string> vars;
    if (service_env) vars["NXR_ENDPOINT_URL_GAVREL"] = "service-env";
    if (global_env) vars["NXR_ENDPOINT_URL"] = "global-env";
    std::string config = "[profile dev]\nservices = local\n";
    // Has to be appended before the `[services local]` header, or the key would belong to that
    // section instead of the profile.
    if (global_profile) config += "endpoint_url = global-profile\n";
    // The section and its `gavrel` entry exist in all rounds, so with bit 2 off it is the key that
    // is missing, not the section. The indentation makes the lines below `gavrel` its
    // sub-properties.
    config += "[services local]\ngavrel =\n  other = x\n";
    if (service_profile) config += "  endpoint_url = service-profile\n";
    auto s = sections(config);
    auto v = EnvConfigValue().env("NXR_ENDPOINT_URL").profile("endpoint_url").service_id("Gavrel");
    auto r = v.validate_and_return_origin(Env::fake(vars), &s, accept);
    ASSERT_TRUE(r.has_value());
    auto found = v.load(Env::fake(vars), &s);
    std::string expected_value;
    std::string expected_source;
    Origin expected_origin;
    // Spells the precedence out again as a plain chain, highest first, independently of how `load`
    // reaches it.
    if (service_env) {
      expected_value = "service-env";
      expected_source = "service-specific (`Gavrel`) environment variable key: `NXR_ENDPOINT_URL_GAVREL`";
      expected_origin = Origin::service_environment_variable();
    } else if (global_env) {
      expected_value = "global-env";
      expected_source = "global environment variable key: `NXR_ENDPOINT_URL`";
      expected_origin = Origin::shared_environment_variable();
    } else if (service_profile) {
      expected_value = "service-profile";
      expected_source = "service-specific (`Gavrel`) profile (`dev`) key: `endpoint_url`";
      expected_origin = Origin::service_profile_file();
    } else if (global_profile) {
      expected_value = "global-profile";
      expected_source = "global profile (`dev`) key: `endpoint_url`";
      expected_origin = Origin::shared_profile_file();
    }
    // With no place set, validation still succeeds, with an empty optional and the unknown origin.
    // The `continue` keeps the checks below from dereferencing an empty `found`.
    if (mask == 0) {
      EXPECT_FALSE(found.has_value());
      EXPECT_FALSE(r->first.has_value());
      EXPECT_EQ(r->second, Origin::unknown());
      continue;
    }
    ASSERT_TRUE(found.has_value()) << mask;
    EXPECT_EQ(found->value, expected_value) << mask;
    EXPECT_EQ(found->source.to_string(), expected_source) << mask;
    EXPECT_EQ(r->first, expected_value) << mask;
    EXPECT_EQ(r->second, expected_origin) << mask;
    // A profile value is borrowed from the sections, not copied.
    EXPECT_EQ(found->value.is_borrowed(), !service_env && !global_env) << mask;
  }
}

TEST(EnvConfigValue, ComposedNamesAndTraceLines) {
  base::log::ScopedCapture capture;
  // The id "SSO OIDC" contains a space and capitals, so it needs both spellings: SSO_OIDC in the
  // variable and sso-oidc in the section.
  auto s = sections("[profile dev]\nservices = local\n[services local]\nsso-oidc =\n  endpoint_url = p\n");
  auto v = EnvConfigValue().env("NXR_ENDPOINT_URL").profile("endpoint_url").service_id("SSO OIDC");
  auto found = v.load(Env::fake({{"NXR_ENDPOINT_URL_SSO_OIDC", "e"}, {"NXR_ENDPOINT_URL", "g"}}), &s);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->value, "e");
  EXPECT_EQ(found->source.key(), "NXR_ENDPOINT_URL_SSO_OIDC");
  EXPECT_EQ(found->source.service_id(), "SSO OIDC");
  std::vector<std::string> traces;
  for (const auto& r : capture.records()) {
    // Records of other targets are left out, so the count below concerns the lookup alone.
    if (r.target == "nxr_runtime::env_config") traces.push_back(r.message);
  }
  ASSERT_EQ(traces.size(), 2u);  // both places are looked at, whatever wins
  EXPECT_TRUE(traces[0].starts_with("(service env) NXR_ENDPOINT_URL = (\"** redacted **\", EnvConfigSource {"))
      << traces[0];
  EXPECT_NE(traces[0].find("key: \"NXR_ENDPOINT_URL_SSO_OIDC\""), std::string::npos) << traces[0];
  EXPECT_TRUE(traces[1].starts_with("(service profile) endpoint_url = (")) << traces[1];
  EXPECT_NE(traces[1].find("location: Profile { name: \"dev\" }, scope: Service { service_id: \"SSO OIDC\" }"),
            std::string::npos)
      << traces[1];

  // Empties the capture, so that the records read next come from the two loads that follow.
  capture.sink().clear();
  EXPECT_FALSE(EnvConfigValue().env("NXR_X").profile("x").load(Env::fake(), &s));
  EXPECT_FALSE(EnvConfigValue().env("NXR_X").profile("x").service_id("Gavrel").load(Env::fake(), nullptr));
  std::vector<std::string> none;
  for (const auto& r : capture.records()) none.push_back(r.message);
  // Three lines for two loads: the first load has sections and reports a miss in both halves,
  // while the second gets null sections and passes over the profile half without a line.
  EXPECT_EQ(none, (std::vector<std::string>{"(env) no value set for NXR_X", "(service profile) no value set for x",
                                             "(env) no value set for NXR_X"}));
}

TEST(EnvConfigValue, EdgeCases) {
  // `services = missing` names a section that the text does not define, which the lookup with a
  // service id below relies on.
  auto s = sections("[profile dev]\nregion = from-profile\nservices = missing\n");
  // An empty variable is a value and beats the profile.
  auto v = EnvConfigValue().env("NXR_REGION").profile("region");
  auto empty = v.load(Env::fake({{"NXR_REGION", ""}}), &s);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->value, "");
  // A variable that is not UTF-8 counts as unset.
  EXPECT_EQ(v.load(Env::fake({{"NXR_REGION", "\xff"}}), &s)->value, "from-profile");
  // A services section that does not exist: only the plain key.
  auto svc = EnvConfigValue().profile("region").service_id("Gavrel").load(Env::fake(), &s);
  // The text says global although a service id was given: the scope describes where the value was
  // found, not what was asked for.
  EXPECT_EQ(svc->source.to_string(), "global profile (`dev`) key: `region`");
  // No profile sections at all.
  EXPECT_FALSE(v.load(Env::fake(), nullptr));
  // The validator's rejection names the place; the environment value is not replaced by the profile's.
  auto r = v.validate(Env::fake({{"NXR_REGION", "bad"}}), &s, reject);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "rejected. source: global environment variable key: `NXR_REGION`");
  ASSERT_NE(r.error().source(), nullptr);
  EXPECT_EQ(r.error().source()->message(), "inner");  // the cause of err, not err
  EXPECT_EQ(base::debug_string(r.error()),
            R"(EnvConfigError { property_source: "global environment variable key: `NXR_REGION`", err: Rejected })");
  // With nothing found the validator is not called; `reject` would otherwise have turned this into
  // an error.
  auto none = v.validate(Env::fake(), nullptr, reject);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST(EnvConfigSource, TextsAndDebugForms) {
  EXPECT_EQ(base::debug_string(EnvConfigSource::global_from_env("NXR_A")),
            R"(EnvConfigSource { key: "NXR_A", location: Environment, scope: Global })");
  EXPECT_EQ(EnvConfigSource::service_from_profile("endpoint_url", "dev", "Gavrel").to_string(),
            "service-specific (`Gavrel`) profile (`dev`) key: `endpoint_url`");
  EXPECT_EQ(base::debug_string(Origin::shared_environment_variable()), "Origin { inner: EnvironmentVariable(Shared) }");
  EXPECT_EQ(base::debug_string(Origin::service_profile_file()), "Origin { inner: ProfileFile(Service) }");
  // A default-constructed Origin is the unknown one, which is what `validate_and_return_origin`
  // hands back through `{}` when it finds nothing.
  EXPECT_EQ(base::debug_string(Origin()), "Origin { inner: Unknown }");
  EXPECT_EQ(base::debug_string(Origin::vorl()), "Origin { inner: Vorl }");
  EXPECT_EQ(base::debug_string(Origin::shared_config()), "Origin { inner: Programmatic(Shared) }");
}

}  // namespace

namespace {


// Puts marker values in a services section, an sso-session and the credentials file, prints the
// objects that hold them, looks the profile's properties up, and then searches the output and the
// log for the markers.
TEST(Secrets, NoDebugFormOrTraceLineShowsAValue) {
  test_support::PlainLogCapture log;
  auto source = Source{{File{EnvConfigFileKind::Config, "/c",
                             "[profile dev]\nregion = eu\nservices = s\n[sso-session corp]\nnxr_session_token = SEKRET2\n"
                             "[services s]\ngavrel =\n  nxr_secret_access_key = SEKRET1\n"},
                        File{EnvConfigFileKind::Credentials, "/k",
                             "[dev]\nnxr_secret_access_key = SEKRET1\nnxr_session_token = SEKRET2\n"}},
                       "dev"};
  auto parsed = EnvConfigSections::parse(source);
  ASSERT_TRUE(parsed);
  // Printed forms are collected in one string, so the searches at the end cover them together. The
  // source is printed as well, because it holds the raw file text.
  std::string out = base::debug_string(*parsed) + base::debug_string_pretty(*parsed) + base::debug_string(source);
  for (const auto& [name, profile] : parsed->profiles()) {
    out += base::debug_string(profile);
    for (const auto& [k, p] : profile.properties()) {
      out += base::debug_string(p);
      for (const char* service : {"", "Gavrel"}) {
        auto v = EnvConfigValue().env("NXR_" + k).profile(k);
        if (*service) v.service_id(service);
        // The fake environment has no variables, so a hit has to come from the parsed profile, and
        // that puts the profile branches of the trace to work.
        auto found = v.load(Env::fake(), &*parsed);
        ASSERT_TRUE(found) << k;
        out += base::debug_string(found->source);
      }
    }
  }
  out += base::debug_string(*parsed->sso_session("corp")) + base::debug_string(parsed->other_sections());
  // Shows that redaction took place at all; otherwise the searches below could pass on output that
  // had nothing to hide.
  EXPECT_NE(out.find("** redacted **"), std::string::npos);
  for (const char* marker : {"SEKRET1", "SEKRET2"}) {
    EXPECT_EQ(out.find(marker), std::string::npos) << out;
    EXPECT_EQ(log.text().find(marker), std::string::npos) << log.text();
  }
  // Proves that a secret was found through the services section and traced, which gives the
  // absence of the markers in the log its meaning.
  EXPECT_NE(log.text().find("(service profile) nxr_secret_access_key"), std::string::npos) << log.text();
}

}  // namespace
