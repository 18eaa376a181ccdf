/*
 * Checks the text of the two user-agent header values, the metric codes and the validation of
 * metadata and app names. Records are built from a fake environment through one helper, so the
 * machine's own variables do not reach the expected strings. The metric tests go from single codes
 * through the feature mapping to the trimmed list. The app name test resets process-wide warning
 * state before and after itself, since other cases share it.
 */
#include "nxr_runtime/user_agent.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/log.hpp"
#include "nxr_trelk_runtime_api/http/headers.hpp"
#include "nxr_types/app_name.hpp"

namespace nxr_runtime::user_agent {
namespace {

using metrics::BusinessMetric;

// Built from the macros of the compiler in use, so the expected strings hold for whichever version
// compiles the test.
const std::string kLang = fmt::format("lang/cpp/gcc-{}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);

// With no variables given, the fake environment is empty and the value has no exec-env piece.
NxrUserAgent record(std::map<std::string, std::string> vars = {}, std::string service = "sayloomruntime") {
  return NxrUserAgent::new_from_environment(Env::fake(std::move(vars)), ApiMetadata(std::move(service), "0.1.10231"));
}

TEST(NxrUserAgent, HeaderValues) {
  auto plain = record();
  EXPECT_EQ(plain.nxr_ua_header(), "nxr-sdk-cpp/1.3.9 ua/2.1 api/sayloomruntime/0.1.10231 os/linux " + kLang);
  // The short value leaves out the "ua/" and "api/" pieces and keeps the SDK, the system and the
  // language.
  EXPECT_EQ(plain.ua_header(), "nxr-sdk-cpp/1.3.9 os/linux " + kLang);
  EXPECT_EQ(record({}, "sayloom").nxr_ua_header(), "nxr-sdk-cpp/1.3.9 ua/2.1 api/sayloom/0.1.10231 os/linux " + kLang);

  // The Part's long example: one metric, one piece of metadata, the app name last.
  auto full = record();
  full.add_business_metric(BusinessMetric::Paginator);
  full.add_additional_metadata(*AdditionalMetadata::new_("x"));
  full.set_app_name(*nxr_types::app_name::AppName::new_("OrvaneTavi-For-CLI"));
  EXPECT_EQ(full.nxr_ua_header(),
            "nxr-sdk-cpp/1.3.9 ua/2.1 api/sayloomruntime/0.1.10231 os/linux " + kLang + " m/C md/x app/OrvaneTavi-For-CLI");
  // The metric, the metadata and the app name go into the long value alone, so the short one
  // equals that of the plain record.
  EXPECT_EQ(full.ua_header(), plain.ua_header());

  // The execution environment, also when empty; frameworks between metrics and metadata.
  auto env = record({{"NXR_EXECUTION_ENV", ""}});
  // A variable that is set but empty still yields "exec-env/" with nothing after the slash, unlike
  // one that is not set.
  EXPECT_EQ(env.nxr_ua_header(), "nxr-sdk-cpp/1.3.9 ua/2.1 api/sayloomruntime/0.1.10231 os/linux " + kLang + " exec-env/");
  auto framework = record({{"NXR_EXECUTION_ENV", "tarnshell"}});
  // A framework's own metadata follows its "lib/" piece directly; one without a version, as below,
  // is written as the bare name with no second slash.
  framework.add_framework_metadata({"kit", "2", {*AdditionalMetadata::new_("a"), *AdditionalMetadata::new_("b")}});
  framework.add_framework_metadata({"bare", std::nullopt, {}});
  EXPECT_EQ(framework.nxr_ua_header(), "nxr-sdk-cpp/1.3.9 ua/2.1 api/sayloomruntime/0.1.10231 os/linux " + kLang +
                                           " exec-env/tarnshell lib/kit/2 md/a md/b lib/bare");
  // Every piece is a header token, so both values are valid header values.
  for (const auto* ua : {&plain, &full, &framework}) {
    EXPECT_TRUE(nxr_trelk_runtime_api::http::HeaderValue::from_text(ua->nxr_ua_header()));
    // An optional piece that is absent must not leave its separating space behind at the end.
    EXPECT_EQ(ua->nxr_ua_header().back() != ' ', true);
  }
  EXPECT_TRUE(nxr_trelk_runtime_api::http::headers::is_token(fmt::format("gcc-{}.{}.{}", __GNUC__, __GNUC_MINOR__,
                                                                          __GNUC_PATCHLEVEL__)));
}

TEST(BusinessMetrics, CodesByPosition) {
  // Spelled out rather than computed, so inserting or moving an enumerator fails here instead of
  // silently changing the codes that are sent.
  const std::string expected[metrics::kBusinessMetricCount] = {
      "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S",
      "T", "U", "V", "W", "X", "Y", "Z", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l",
      "m", "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "0", "1", "2", "3"};
  for (std::size_t i = 0; i < metrics::kBusinessMetricCount; ++i) {
    EXPECT_EQ(metrics::code(static_cast<BusinessMetric>(i)), expected[i]) << i;
  }
  EXPECT_EQ(metrics::to_string(BusinessMetric::BearerServiceEnvVars), "BearerServiceEnvVars");
  // The pairs sit on both sides of each carry. For 349: 349 - 64 = 285 = 4 * 64 + 29, and digits 4
  // and 29 are E and d.
  const std::pair<std::size_t, std::string_view> odometer[] = {
      {0, "A"}, {25, "Z"}, {26, "a"}, {52, "0"}, {62, "+"}, {63, "-"}, {64, "AA"}, {65, "AB"}, {127, "A-"}, {128, "BA"}, {349, "Ed"}};
  for (const auto& [position, code] : odometer) EXPECT_EQ(metrics::odometer_code(position), code) << position;
  // Position 349 is the last one with a code; from 350 on the result is an empty string.
  EXPECT_EQ(metrics::odometer_code(350), "");
}

TEST(BusinessMetrics, FeaturesMapByNameAndTheListIsCut) {
  using nxr_credential_types::credential_feature::NxrCredentialFeature;
  using nxr_runtime::sdk_feature::NxrSdkFeature;
  using nxr_trelk_runtime::client::sdk_feature::TrelkSdkFeature;
  // Walks the enumerators by value up to the named last one, so an enumerator added after it needs
  // this bound moved. Comparing names exposes the ResourceModel fallback for a feature that has no
  // metric.
  for (int i = 0; i <= static_cast<int>(TrelkSdkFeature::FlexibleChecksumsResWhenRequired); ++i) {
    const auto f = static_cast<TrelkSdkFeature>(i);
    EXPECT_EQ(metrics::to_string(metrics::from_feature(f)), nxr_trelk_runtime::client::sdk_feature::to_string(f));
  }
  for (int i = 0; i <= static_cast<int>(NxrSdkFeature::SsoLoginAuth); ++i) {
    const auto f = static_cast<NxrSdkFeature>(i);
    EXPECT_EQ(metrics::to_string(metrics::from_feature(f)), nxr_runtime::sdk_feature::to_string(f));
  }
  for (int i = 0; i <= static_cast<int>(NxrCredentialFeature::BearerServiceEnvVars); ++i) {
    const auto f = static_cast<NxrCredentialFeature>(i);
    EXPECT_EQ(metrics::to_string(metrics::from_feature(f)), nxr_credential_types::credential_feature::to_string(f));
  }

  metrics::BusinessMetrics list;
  list.push(BusinessMetric::Paginator);
  list.push(BusinessMetric::RetryModeStandard);
  list.push(BusinessMetric::Paginator);
  // The repeated Paginator is written twice: the list neither sorts nor removes duplicates.
  EXPECT_EQ(list.joined_codes(), "C,E,C");
  // 1024 bytes: one-character codes make 512 with commas; two more push it over.
  metrics::BusinessMetrics long_list;
  // 513 codes and 512 commas make 1025 bytes, one over the limit.
  for (int i = 0; i < 513; ++i) long_list.push(BusinessMetric::Waiter);
  const std::string joined = long_list.joined_codes();
  // 512 codes and 511 commas remain; the cut falls on the comma, so the value ends in a code.
  EXPECT_EQ(joined.size(), 1023u);
  EXPECT_EQ(joined.back(), 'B');
}

TEST(ValidateMetadata, TokenCharactersOnly) {
  // The empty string passes, since it has no character to refuse.
  for (const std::string ok : {"", "abcXYZ019", "!", "#", "$", "%", "&", "'", "*", "+", "-", ".", "^", "_", "`", "|", "~",
                               "http#conn-1.2"}) {
    EXPECT_EQ(validate_metadata(ok), ok);
  }
  // Spaces and slashes separate the pieces of the header value and commas separate metric codes,
  // so none may occur inside metadata. Bytes outside ASCII are refused too.
  for (const std::string bad : {"a b", "a/b", "a,b", "a=b", "caf\xc3\xa9", "(x)", "a\tb"}) {
    auto r = validate_metadata(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(),
              "User agent metadata can only have alphanumeric characters, or any of '!' |  '#' |  '$' |  '%' |  '&' |  "
              "'\\'' |  '*' |  '+' |  '-' | '.' |  '^' |  '_' |  '`' |  '|' |  '~'");
    EXPECT_EQ(base::debug_string(r.error()), "InvalidMetadataValue");
    // The constructor has to refuse the same texts, as it is the way metadata gets into a record.
    EXPECT_FALSE(AdditionalMetadata::new_(bad));
  }
}

TEST(AppName, ValidatesAndWarnsOnceAboutLongNames) {
  // An empty app name is refused, whereas empty metadata is accepted above.
  for (const std::string bad : {"", "a b", "a/b", "caf\xc3\xa9"}) {
    auto r = nxr_types::app_name::AppName::new_(bad);
    ASSERT_FALSE(r) << bad;
    // Pins the message by its length alone.
    EXPECT_EQ(r.error().message().size(), 163u);
    EXPECT_EQ(base::debug_string(r.error()), "InvalidAppName");
  }
  EXPECT_EQ(nxr_types::app_name::AppName::new_("Orvane-Tavi_1.0")->as_str(), "Orvane-Tavi_1.0");
  // The warning is given once per process: forget an earlier one (another case, or an earlier
  // run of this one), and leave none behind.
  nxr_types::app_name::reset_long_name_warning_for_tests();
  base::log::ScopedCapture capture;
  // 50 characters is still within the recommendation; 51 is the first length to warn, and 60 stays
  // silent because the warning has been given. All three names are accepted.
  EXPECT_TRUE(nxr_types::app_name::AppName::new_(std::string(50, 'a')));
  EXPECT_TRUE(nxr_types::app_name::AppName::new_(std::string(51, 'a')));
  EXPECT_TRUE(nxr_types::app_name::AppName::new_(std::string(60, 'a')));
  int warnings = 0;
  for (const auto& r : capture.records()) {
    if (r.message == "The `app_name` set when configuring the SDK client is recommended to have no more than 50 "
                     "characters.") {
      ++warnings;
    }
  }
  EXPECT_EQ(warnings, 1);
  nxr_types::app_name::reset_long_name_warning_for_tests();
}

}  // namespace
}  // namespace nxr_runtime::user_agent
