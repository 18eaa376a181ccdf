#include "nxr_runtime/env_config/section.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "nxr_runtime/env_config/normalize.hpp"
#include "nxr_runtime/env_config/source.hpp"
#include "test_support/tempdir.hpp"

namespace {

using base::log::Level;
using nxr_runtime::env_config::file::EnvConfigFileKind;
using nxr_runtime::env_config::normalize::SectionPair;
using nxr_runtime::env_config::normalize::validate_identifier;
using nxr_runtime::env_config::property::PropertiesKey;
using nxr_runtime::env_config::section::EnvConfigSections;
using nxr_runtime::env_config::source::File;
using nxr_runtime::env_config::source::Source;

Source two_files(std::string config, std::string credentials, std::string profile = "default") {
  return Source{{File{EnvConfigFileKind::Config, "/c", std::move(config)},
                 File{EnvConfigFileKind::Credentials, "/k", std::move(credentials)}},
                std::move(profile)};
}

struct Parsed {
  EnvConfigSections sections;
  // Warnings per file (the messages, with the fields of a key warning), in a set: their order
  // within a file has no meaning.
  std::vector<std::multiset<std::string>> warnings;
  std::vector<std::string> traces;
};

Parsed parse(const Source& source) {
  base::log::ScopedCapture capture;
  Parsed out;
  for (std::size_t i = 0; i < source.files.size(); ++i) {
    // One file at a time, so the warnings can be told apart.
    capture.sink().clear();
    Source one{{source.files[i]}, source.profile};
    auto r = EnvConfigSections::parse(one);
    EXPECT_TRUE(r.has_value());
    std::multiset<std::string> w;
    for (const auto& rec : capture.records()) {
      if (rec.level == Level::Warn) {
        EXPECT_EQ(rec.target, "nxr_runtime::env_config::normalize");
        std::string text = rec.message;
        if (!rec.fields.empty()) text += " {profile=" + rec.field("profile") + " key=" + rec.field("key") + "}";
        w.insert(text);
      }
      if (rec.level == Level::Trace) out.traces.push_back(rec.message);
    }
    out.warnings.push_back(std::move(w));
  }
  capture.sink().clear();
  auto all = EnvConfigSections::parse(source);
  EXPECT_TRUE(all.has_value());
  out.sections = std::move(*all);
  return out;
}

std::map<std::string, std::string> values(const EnvConfigSections& s, std::string_view profile) {
  std::map<std::string, std::string> out;
  const auto* p = s.get_profile(profile);
  if (p == nullptr) return out;
  for (const auto& [k, v] : p->properties()) out[k] = v.value();
  return out;
}

std::string read(const char* name) { return test_support::TempDir::read(std::string(KIV_TESTDATA_DIR) + "/" + name); }

TEST(EnvConfigSections, TheWorkedExample) {
  auto p = parse(two_files(read("example_config"), read("example_credentials")));
  const auto& s = p.sections;
  using M = std::map<std::string, std::string>;
  EXPECT_EQ(values(s, "default"), (M{{"max_attempts", "7"}}));
  EXPECT_EQ(values(s, "dev"), (M{{"source_profile", "default"}, {"retry_mode", "adaptive"}, {"output", "text"}}));
  EXPECT_EQ(s.profiles().size(), 2u);
  ASSERT_NE(s.sso_session("corp"), nullptr);
  EXPECT_EQ(s.sso_session("corp")->get("scope"), "a");
  EXPECT_EQ(s.sso_sessions().size(), 1u);
  ASSERT_EQ(s.other_sections().size(), 1u);
  EXPECT_EQ(s.other_sections().get(PropertiesKey("services", "local", "svc", "endpoint_url")), "value-x");
  EXPECT_EQ(s.selected_profile(), "default");
  EXPECT_EQ(s.get("max_attempts"), "7");
  EXPECT_EQ(s.get("MAX_ATTEMPTS"), "7");
  EXPECT_EQ(s.get("retry_mode"), std::nullopt);

  ASSERT_EQ(p.warnings.size(), 2u);
  EXPECT_EQ(p.warnings[0],
            (std::multiset<std::string>{
                "profile `[default]` ignored because `[profile default]` was found which takes priority",
                "profile [dev] ignored; sections in the NXR config file (other than [default]) must have a prefix i.e. "
                "[profile my-profile]",
                "key ignored because `bad key` was not a valid identifier {profile=dev key=bad key}",
                "`plain` ignored because it is not a valid sub-property"}));
  EXPECT_EQ(p.warnings[1], (std::multiset<std::string>{
                               "profile `dev` ignored because credential profiles must NOT begin with `profile`"}));
}

TEST(EnvConfigSections, NormalisationTable) {
  using M = std::map<std::string, std::string>;
  using W = std::multiset<std::string>;
  struct Case {
    std::string name;
    std::string config;
    std::string credentials;
    std::string profile;  // looked at
    M expected;
    W config_warnings;
    W credentials_warnings = {};
  } cases[] = {
      {"default and profile default in one file", "[profile default]\na = 1\n[default]\na = 2\nb = 3", "", "default",
       M{{"a", "1"}}, W{"profile `[default]` ignored because `[profile default]` was found which takes priority"}},
      {"only default", "[default]\na = 2", "", "default", M{{"a", "2"}}, W{}},
      {"default and profile default in different files", "[profile default]\na = 1\nc = 1", "[default]\na = 2\nb = 2",
       "default", M{{"a", "2"}, {"b", "2"}, {"c", "1"}}, W{}},
      {"the same profile in both files", "[profile a]\nx = 1\ny = 1", "[a]\ny = 2\nz = 2", "a",
       M{{"x", "1"}, {"y", "2"}, {"z", "2"}}, W{}},
      {"spaces in a header", "[profile   dev]\nx = 1\n[ profile dev ]\ny = 2\n[profile\tdev]\nz = 3", "", "dev",
       M{{"x", "1"}, {"y", "2"}, {"z", "3"}}, W{}},
      {"three words", "[profile a b]\nx = 1", "", "a b", M{},
       W{"section [profile a b] ignored; `a b` is not a valid identifier"}},
      {"an unprefixed section in the config file", "[dev]\nx = 1", "", "dev", M{},
       W{"profile [dev] ignored; sections in the NXR config file (other than [default]) must have a prefix i.e. "
         "[profile my-profile]"}},
      {"a profile prefix in the credentials file", "", "[profile x]\nk = 1", "x", M{}, W{},
       W{"profile `x` ignored because credential profiles must NOT begin with `profile`"}},
      {"another prefix in the credentials file", "", "[services x]\nk = a=1", "x", M{}, W{},
       W{"section [services x] ignored; config must be in the NXR config file rather than the credentials file"}},
      {"non-ASCII names", "[profile d\xc3\xa9v]\nk = 1", "[d\xc3\xa9v]\nk = 1", "d\xc3\xa9v", M{},
       W{"section [profile d\xc3\xa9v] ignored; `d\xc3\xa9v` is not a valid identifier"},
       W{"profile [d\xc3\xa9v] ignored because `d\xc3\xa9v` is not a valid identifier"}},
      {"an empty header in the config file", "[]\nk = 1", "", "", M{},
       W{"profile [] ignored; sections in the NXR config file (other than [default]) must have a prefix i.e. "
         "[profile my-profile]"}},
      {"an empty header in the credentials file", "", "[]\nk = 1", "", M{{"k", "1"}}, W{}},
      {"profile names keep their case", "[profile Dev]\nk = 1\n[profile dev]\nk = 2", "", "Dev", M{{"k", "1"}}, W{}},
      {"a capitalised prefix is another section", "[Profile dev]\nk = a=1", "", "dev", M{}, W{}},
      {"an identifier may hold -/_+.:@%", "[profile a-/_+.:@%9Z]\nk = 1", "", "a-/_+.:@%9Z", M{{"k", "1"}}, W{}},
  };
  for (const auto& c : cases) {
    auto p = parse(two_files(c.config, c.credentials, c.profile));
    EXPECT_EQ(values(p.sections, c.profile), c.expected) << c.name;
    EXPECT_EQ(p.warnings[0], c.config_warnings) << c.name;
    EXPECT_EQ(p.warnings[1], c.credentials_warnings) << c.name;
  }
}

TEST(EnvConfigSections, PrefixedSectionsAndSubProperties) {
  auto p = parse(two_files(
      "[profile dev]\nservices = local\n[sso-session dev]\nsso_region = eu\n[services local]\nsvc = a=b\n"
      "blk =\n  A = 1\n  a = 1\n  a = 2\n[Profile x]\nk = c=d\n[SSO-SESSION y]\nk = e=f\n[services s]\nb\xc3\xa9 = x=1",
      ""));
  const auto& s = p.sections;
  const auto& o = s.other_sections();
  EXPECT_EQ(o.get(PropertiesKey("services", "local", "svc", "a")), "b");
  EXPECT_EQ(o.get(PropertiesKey("services", "local", "blk", "A")), "1");  // sub-property names keep their case
  EXPECT_EQ(o.get(PropertiesKey("services", "local", "blk", "a")), "2");
  EXPECT_EQ(o.get(PropertiesKey("services", "local", "blk", std::nullopt)), std::nullopt);
  EXPECT_EQ(o.get(PropertiesKey("Profile", "x", "k", "c")), "d");
  EXPECT_EQ(o.get(PropertiesKey("SSO-SESSION", "y", "k", "e")), "f");
  EXPECT_EQ(o.size(), 5u);
  EXPECT_EQ(s.sso_sessions().size(), 1u);  // a session and a profile of one name coexist
  EXPECT_EQ(s.sso_session("dev")->get("SSO_REGION"), "eu");
  EXPECT_EQ(values(s, "dev").at("services"), "local");
  EXPECT_EQ(s.get_profile("x"), nullptr);
  std::vector<std::string> overwriting;
  for (const auto& t : p.traces) {
    if (t.starts_with("overwriting")) overwriting.push_back(t);
  }
  EXPECT_EQ(overwriting, (std::vector<std::string>{"overwriting [services local].blk.a: was 1, now 2"}));
  EXPECT_EQ(p.warnings[0], (std::multiset<std::string>{
                               "`[services s].bé` ignored because `bé` was not a valid identifier"}));
}

TEST(EnvConfigSections, LookupsOnMissingProfiles) {
  EnvConfigSections empty;
  EXPECT_EQ(empty.selected_profile(), "default");
  EXPECT_EQ(empty.get("region"), std::nullopt);
  auto p = parse(two_files("[profile a]\nregion = x", "", "b"));
  EXPECT_EQ(p.sections.get("region"), std::nullopt);
  EXPECT_NE(p.sections.get_profile("a"), nullptr);

  // A parse error ends the whole parse.
  auto bad = EnvConfigSections::parse(two_files("[profile a]\nregion = x", "oops"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "error parsing /k on line 1:\n  Expected a profile definition");
}

TEST(SectionPair, SplitsAndTests) {
  struct Case {
    std::string header;
    std::optional<std::string> prefix;
    std::string name;
  } cases[] = {
      {"profile dev", "profile", "dev"}, {"  profile \t dev  ", "profile", "dev"}, {"dev", std::nullopt, "dev"},
      {"profile a b", "profile", "a b"}, {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto p = SectionPair::parse(c.header);
    EXPECT_EQ(p.prefix, c.prefix) << c.header;
    EXPECT_EQ(p.suffix, c.name) << c.header;
  }
  EXPECT_TRUE(SectionPair::parse("profile default").is_prefixed_default());
  EXPECT_TRUE(SectionPair::parse("default").is_unprefixed_default());
  EXPECT_TRUE(validate_identifier(""));
  EXPECT_FALSE(validate_identifier("a b"));
  EXPECT_FALSE(validate_identifier("a=b"));
}

TEST(PropertiesKey, TextFormAndBuilder) {
  EXPECT_EQ(PropertiesKey("services", "local", "svc", "endpoint_url").to_string(), "[services local].svc.endpoint_url");
  EXPECT_EQ(PropertiesKey("services", "local", "svc", std::nullopt).to_string(), "[services local].svc");
  EXPECT_NE(PropertiesKey("s", "l", "p", std::nullopt), PropertiesKey("s", "l", "p", ""));

  auto b = PropertiesKey::builder();
  EXPECT_EQ(b.build().error(), "A section_key is required");
  b.property_name("svc");
  EXPECT_EQ(b.build().error(), "A section_key is required");
  b.section_key("services");
  EXPECT_EQ(b.build().error(), "A section_name is required");
  b.section_name("local");
  EXPECT_EQ(b.build().value(), PropertiesKey("services", "local", "svc", std::nullopt));
  b.sub_property_name("url");
  EXPECT_EQ(b.build().value().to_string(), "[services local].svc.url");
  auto c = PropertiesKey::builder();
  c.section_key("s").section_name("n");
  EXPECT_EQ(c.build().error(), "A property_name is required");
}

}  // namespace
