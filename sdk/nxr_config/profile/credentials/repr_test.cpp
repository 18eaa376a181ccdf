#include "nxr_config/profile/credentials/repr.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "nxr_runtime/env_config/source.hpp"

namespace nxr_config::profile::credentials::repr {
namespace {

using nxr_runtime::env_config::file::EnvConfigFileKind;
using nxr_runtime::env_config::source::File;
using nxr_runtime::env_config::source::Source;

EnvConfigSections sections(std::string config, std::string credentials = "", std::string profile = "default") {
  Source source{{File{EnvConfigFileKind::Config, "/c", std::move(config)},
                 File{EnvConfigFileKind::Credentials, "/k", std::move(credentials)}},
                std::move(profile)};
  auto parsed = EnvConfigSections::parse(source);
  EXPECT_TRUE(parsed.has_value());
  return parsed ? std::move(*parsed) : EnvConfigSections();
}

std::string resolved(const EnvConfigSections& set) {
  auto chain = resolve_chain(set);
  return chain ? base::debug_string(*chain) : "error: " + chain.error().message();
}

TEST(ResolveChain, BadProfiles) {
  struct Case {
    std::string config, credentials, profile, expected;
  };
  const Case cases[] = {
      {"[profile other]\nregion = x\n", "", "default", "No profiles were defined"},
      {"[profile other]\nregion = x\n", "", "dev",
       "profile `dev` was not defined: could not find source profile dev referenced from the root profile"},
      {"[profile A]\nrole_qel = r\nsource_profile = B\n", "", "A",
       "profile `B` was not defined: could not find source profile B referenced from A"},
      {"[profile A]\nrole_qel = r\nsource_profile = B\n[profile B]\nrole_qel = r2\nsource_profile = A\n", "", "A",
       "profile formed an infinite loop. first we loaded [\"A\", \"B\"], then attempted to reload A"},
      {"[profile A]\nrole_qel = r\nsource_profile = B\n[profile B]\nrole_qel = r\nsource_profile = C\n"
       "[profile C]\nrole_qel = r\nsource_profile = B\n",
       "", "A", "profile formed an infinite loop. first we loaded [\"A\", \"B\", \"C\"], then attempted to reload B"},
      {"[profile A]\nrole_qel = r\nsource_profile = B\ncredential_source = Env\n", "", "A",
       "invalid credential source in `A`: profile contained both source_profile and credential_source. Only one or the "
       "other can be defined"},
      {"[profile A]\nrole_qel = r\nnxr_access_key_id = k\nnxr_secret_access_key = s\n", "", "A",
       "invalid credential source in `A`: profile must contain `source_profile` or `credential_source` but neither were "
       "defined"},
      {"[profile A]\nrole_qel = r\nsource_profile = B\n[profile B]\nnxr_access_key_id = k\n", "", "A",
       "invalid credential source in `B`: could not load source profile: invalid credential source in `B`: profile "
       "missing nxr_secret_access_key"},
      {"[profile A]\nrole_qel = r\nsource_profile = B\n[profile B]\nregion = x\n", "", "A",
       "invalid credential source in `B`: could not load source profile: profile `B` did not contain credential "
       "information"},
      {"[profile p]\nweb_identity_token_file = /t\n", "", "p",
       "invalid credential source in `p`: `web_identity_token_file` was specified but `role_qel` was missing"},
      {"[profile p]\nsso_session = s\nsso_region = r\n[sso-session s]\nsso_region = r\nsso_start_url = u\n", "", "p",
       "profile `p` has invalid SSO config: `sso_region` can only be specified in the [sso-session] config when a "
       "session name is given"},
      {"[profile p]\nsso_session = s\nsso_start_url = u\n", "", "p",
       "profile `p` has invalid SSO config: `sso_start_url` can only be specified in the [sso-session] config when a "
       "session name is given"},
      {"[profile p]\nsso_session = s\n", "", "p", "sso-session named `s` (referenced by profile `p`) was not found"},
      {"[profile p]\nsso_account_id = 1\nsso_region = r\nsso_start_url = u\n", "", "p",
       "profile `p` has invalid SSO config: if `sso_account_id` is set, then `sso_role_name` must also be set"},
      {"[profile p]\nsso_role_name = n\nsso_region = r\nsso_start_url = u\n", "", "p",
       "profile `p` has invalid SSO config: if `sso_role_name` is set, then `sso_account_id` must also be set"},
      {"[profile p]\nsso_start_url = u\n", "", "p", "profile `p` was not defined: `sso_region` was missing"},
      {"[profile p]\nsso_region = r\n", "", "p", "profile `p` was not defined: `sso_start_url` was missing"},
      {"", "[p]\nnxr_session_token = t\n", "p", "invalid credential source in `p`: profile missing nxr_access_key_id"},
      {"[profile p]\nregion = x\n", "", "p", "profile `p` did not contain credential information"},
  };
  for (const auto& c : cases) {
    base::log::ScopedCapture capture;
    EXPECT_EQ(resolved(sections(c.config, c.credentials, c.profile)), "error: " + c.expected) << c.config;
    const bool event = capture.contains("No default profile defined");
    EXPECT_EQ(event, c.profile == "default" && c.expected == "No profiles were defined") << c.config;
  }
  base::log::ScopedCapture capture;
  auto empty = resolve_chain(EnvConfigSections());
  EXPECT_EQ(empty.error().kind(), ProfileFileError::Kind::NoProfilesDefined);
  EXPECT_FALSE(capture.contains("No default profile defined"));
}

TEST(ResolveChain, AcceptedChains) {
  struct Case {
    std::string config, credentials, profile, expected;
  };
  const std::string keys_c =
      "AccessKey(Credentials { provider_name: \"ProfileFile\", access_key_id: \"kc\", secret_access_key: \"** redacted "
      "**\", expires_after: \"never\" })";
  const Case cases[] = {
      {"[profile A]\nrole_qel = R1\nsource_profile = B\n[profile B]\nrole_qel = R2\nsource_profile = C\n"
       "external_id = x\nrole_session_name = sess\n",
       "[C]\nnxr_access_key_id = kc\nnxr_secret_access_key = SEKRET\n", "A",
       "ProfileChain { base: " + keys_c +
           ", chain: [RoleQel { role_qel: \"R2\", external_id: Some(\"x\"), session_name: Some(\"sess\") }, RoleQel { "
           "role_qel: \"R1\", external_id: None, session_name: None }] }"},
      {"[profile A]\nrole_qel = R1\nsource_profile = A\n", "[A]\nnxr_access_key_id = ka\nnxr_secret_access_key = SEKRET\n",
       "A",
       "ProfileChain { base: AccessKey(Credentials { provider_name: \"ProfileFile\", access_key_id: \"ka\", "
       "secret_access_key: \"** redacted **\", expires_after: \"never\" }), chain: [RoleQel { role_qel: \"R1\", "
       "external_id: None, session_name: None }] }"},
      // A source profile's static keys win over its own role.
      {"[profile A]\nrole_qel = R1\nsource_profile = B\n[profile B]\nrole_qel = R2\nsource_profile = A\n",
       "[B]\nnxr_access_key_id = kb\nnxr_secret_access_key = SEKRET\nnxr_account_id = 12\n", "A",
       "ProfileChain { base: AccessKey(Credentials { provider_name: \"ProfileFile\", access_key_id: \"kb\", "
       "secret_access_key: \"** redacted **\", expires_after: \"never\", account_id: \"12\" }), chain: [RoleQel { "
       "role_qel: \"R1\", external_id: None, session_name: None }] }"},
      {"[profile A]\nrole_qel = R\ncredential_source = ZltContainer\n", "", "A",
       "ProfileChain { base: NamedSource(\"ZltContainer\"), chain: [RoleQel { role_qel: \"R\", external_id: None, "
       "session_name: None }] }"},
      {"[profile A]\nrole_qel = R\nweb_identity_token_file = /tok\nsource_profile = B\n", "", "A",
       "ProfileChain { base: WebIdentityTokenRole { role_qel: \"R\", web_identity_token_file: \"/tok\", session_name: "
       "None }, chain: [] }"},
      {"[profile p]\nsso_start_url = https://u\nsso_region = r\n", "", "p",
       "ProfileChain { base: Sso { sso_session_name: None, sso_region: \"r\", sso_start_url: \"https://u\", "
       "sso_account_id: None, sso_role_name: None }, chain: [] }"},
      {"[profile p]\nsso_session = s\nsso_account_id = 1\nsso_role_name = n\n[sso-session s]\nsso_region = r\n"
       "sso_start_url = u\n",
       "", "p",
       "ProfileChain { base: Sso { sso_session_name: Some(\"s\"), sso_region: \"r\", sso_start_url: \"u\", "
       "sso_account_id: Some(\"1\"), sso_role_name: Some(\"n\") }, chain: [] }"},
      {"[profile p]\ncredential_process = getcreds --token SEKRET\nnxr_account_id = 9\n", "", "p",
       "ProfileChain { base: CredentialProcess { command_with_sensitive_args: \"getcreds ** arguments redacted **\", "
       "account_id: Some(\"9\") }, chain: [] }"},
  };
  for (const auto& c : cases) {
    const std::string shown = resolved(sections(c.config, c.credentials, c.profile));
    EXPECT_EQ(shown, c.expected) << c.config;
    EXPECT_EQ(shown.find("SEKRET"), std::string::npos);
  }
  // The plan owns its texts.
  std::optional<ProfileChain> kept;
  {
    auto set = sections("[profile p]\ncredential_process = run me\n", "", "p");
    kept.emplace(*resolve_chain(set));
  }
  EXPECT_EQ(kept->base().get<BaseProvider::CredentialProcess>()->command_with_sensitive_args.unredacted(), "run me");
  EXPECT_EQ(base::debug_string(ProfileFileError::credential_loop({"a\"b", "c\\d"}, "x")),
            "CredentialLoop { profiles: [\"a\\\"b\", \"c\\\\d\"], next: \"x\" }");
  EXPECT_EQ(ProfileFileError::credential_loop({"a\"b"}, "x").message(),
            "profile formed an infinite loop. first we loaded [\"a\\\"b\"], then attempted to reload x");
}

TEST(ResolveChain, LongChainsAndRingsAreLinear) {
  constexpr int kProfiles = 10000;
  auto build = [](bool ring) {
    std::string config;
    for (int i = 0; i < kProfiles; ++i) {
      config += "[profile p" + std::to_string(i) + "]\nrole_qel = r" + std::to_string(i) + "\n";
      if (i + 1 < kProfiles) {
        config += "source_profile = p" + std::to_string(i + 1) + "\n";
      } else if (ring) {
        config += "source_profile = p0\n";
      }
    }
    std::string credentials = ring ? "" : "[p" + std::to_string(kProfiles - 1) + "]\nnxr_access_key_id = k\nnxr_secret_access_key = s\n";
    return sections(config, credentials, "p0");
  };
  const auto chain_set = build(false);
  auto chain = resolve_chain(chain_set);
  ASSERT_TRUE(chain.has_value()) << chain.error().message();
  EXPECT_EQ(chain->chain().size(), static_cast<std::size_t>(kProfiles - 1));
  EXPECT_EQ(chain->chain().front().role_qel, "r" + std::to_string(kProfiles - 2));
  EXPECT_EQ(chain->chain().back().role_qel, "r0");

  const auto ring_set = build(true);
  auto ring = resolve_chain(ring_set);
  ASSERT_FALSE(ring.has_value());
  EXPECT_EQ(ring.error().kind(), ProfileFileError::Kind::CredentialLoop);
  EXPECT_EQ(ring.error().profiles().size(), static_cast<std::size_t>(kProfiles));
}

TEST(ProfileFileError, TextsAndDebugForms) {
  EXPECT_EQ(ProfileFileError::unknown_provider("Foo").message(),
            "profile referenced `Foo` provider but that provider is not supported");
  EXPECT_EQ(ProfileFileError::token_provider_config().message(),
            "selected profile will resolve an access token instead of credentials since it doesn't have "
            "`sso_account_id` and `sso_role_name` set. Specify both `sso_account_id` and `sso_role_name` to let this "
            "profile resolve credentials.");
  EXPECT_EQ(base::debug_string(ProfileFileError::no_profiles_defined()), "NoProfilesDefined");
  EXPECT_EQ(base::debug_string(ProfileFileError::missing_sso_session("p", "s")),
            "MissingSsoSession { profile: \"p\", sso_session: \"s\" }");
  EXPECT_EQ(ProfileFileError::missing_profile("p", "m").source(), nullptr);
}

}  // namespace
}  // namespace nxr_config::profile::credentials::repr
