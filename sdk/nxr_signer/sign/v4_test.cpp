/*
 * Checks the signing code against independent implementations and fixed values. The key chain is
 * compared with Python and the openssl command, so these tests need both programs on the machine.
 * The others cover how each input affects the key, known SHA-256 digests, date texts in an unusual
 * time zone, and the order in which the builder reports missing items. The fixed time keeps every
 * expected text constant.
 */
#include "nxr_signer/sign/v4.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hex.hpp"
#include "nxr_credential_types/credentials_impl.hpp"
#include "nxr_signer/date_time.hpp"
#include "nxr_signer/testdata/oracle.hpp"

namespace nxr_signer::sign::v4 {
namespace {

using namespace std::chrono_literals;
using nxr_signer::testdata::run_oracle;

// 2015-08-30T12:36:00Z
const SystemTime kTime = SystemTime(1440938160s);

TEST(SigningKey, MatchesPythonAndOpensslChains) {
  struct Case {
    std::string secret;
    std::string region;
    std::string service;
  };
  const Case cases[] = {
      {"made+up/secret+key+of+the+tests", "us-east-1", "gavrel"},
      {"", "eu-west-3", "sayloom"},
      // Longer than the HMAC block once "NXR4" is put in front: hashed first.
      {std::string(70, 'k'), "Mixed-Case", "SVC"},
  };
  // The same text is signed in all cases, even where its region and service differ from the
  // case's; to the HMAC it is just bytes.
  const std::string string_to_sign = "NXR4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/gavrel/nxr4_request\nabc";
  // One python3 run for every case: the key and the signature, one line each.
  std::vector<std::string> python_argv = {"/usr/bin/python3", "-c", R"(
import hmac, hashlib, sys
h = lambda k, m: hmac.new(k, m.encode(), hashlib.sha256).digest()
sts, rest = sys.argv[1], sys.argv[2:]
for i in range(0, len(rest), 3):
    k = h(("NXR4" + rest[i]).encode(), "20150830")
    k = h(k, rest[i + 1]); k = h(k, rest[i + 2]); k = h(k, "nxr4_request")
    print(k.hex()); print(hmac.new(k, sts.encode(), hashlib.sha256).hexdigest()))",
                                           string_to_sign};
  // Each case adds three arguments, matching the script's loop, which steps through them by three.
  for (const auto& c : cases) python_argv.insert(python_argv.end(), {c.secret, c.region, c.service});
  const std::string python = run_oracle(std::move(python_argv));
  std::string ours;
  for (const auto& c : cases) {
    const auto key = generate_signing_key(c.secret, kTime, c.region, c.service);
    // The line break goes between cases and not after the last, because run_oracle strips trailing
    // line breaks from the output compared with this.
    if (!ours.empty()) ours += "\n";
    ours += ::base::hex_lower(key.as_bytes()) + "\n" + calculate_signature(key, string_to_sign);
  }
  EXPECT_EQ(ours, python);

  // The first case again through the openssl command, each step keyed by the one before.
  const auto& c = cases[0];
  // The word "sh" fills $0, so the prefixed secret is $1, region $2, service $3 and the text $4.
  // The first step takes its key as text, the later ones as hex, since a binary tag could not pass
  // through a shell variable. printf %s adds no line break, which would change the MAC.
  const std::string chain = run_oracle(
      {"/bin/sh", "-c",
       "set -e; mac() { printf %s \"$2\" | openssl dgst -sha256 -mac HMAC -macopt \"$1\" -r | cut -d' ' -f1; }; "
       "k=$(mac \"key:$1\" 20150830); k=$(mac hexkey:$k \"$2\"); k=$(mac hexkey:$k \"$3\"); "
       "k=$(mac hexkey:$k nxr4_request); echo $k; mac hexkey:$k \"$4\"",
       "sh", "NXR4" + c.secret, c.region, c.service, string_to_sign});
  // The first case takes 64 hex digits of key, one line break and 64 of signature: 129 characters.
  EXPECT_EQ(ours.substr(0, 129), chain);
}

TEST(SigningKey, EachInputChangesTheKeyAndTheSignatureIsLowerHex) {
  // The baseline for the comparisons below, each of which changes one input. Region and service
  // differ only in letter case, which shows that neither is folded.
  const auto base = ::base::hex_lower(generate_signing_key("s", kTime, "r", "n").as_bytes());
  EXPECT_NE(::base::hex_lower(generate_signing_key("t", kTime, "r", "n").as_bytes()), base);
  EXPECT_NE(::base::hex_lower(generate_signing_key("s", kTime + 24h, "r", "n").as_bytes()), base);
  // Only the date counts, not the time of day.
  EXPECT_EQ(::base::hex_lower(generate_signing_key("s", kTime + 1h, "r", "n").as_bytes()), base);
  EXPECT_NE(::base::hex_lower(generate_signing_key("s", kTime, "R", "n").as_bytes()), base);
  EXPECT_NE(::base::hex_lower(generate_signing_key("s", kTime, "r", "N").as_bytes()), base);
  const std::string sig = calculate_signature(generate_signing_key("s", kTime, "r", "n"), "text");
  EXPECT_EQ(sig.size(), 64u);
  EXPECT_EQ(sig.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The debug form must not show any key bytes.
  EXPECT_EQ(::base::debug_string(generate_signing_key("s", kTime, "r", "n")), "SigningKey(\"** redacted **\")");
}

TEST(Sha256Hex, MatchesKnownDigests) {
  EXPECT_EQ(sha256_hex_string(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex_string(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The cases cover a fraction that must be dropped, the epoch itself, and one second before it,
// which has to land on the last second of 1969 and not round towards zero.
TEST(DateFormats, UtcWithoutFractions) {
  struct Case {
    SystemTime time;
    const char* date;
    const char* date_time;
  };
  const Case cases[] = {
      {kTime + 999ms, "20150830", "20150830T123600Z"},
      {SystemTime(0s), "19700101", "19700101T000000Z"},
      {SystemTime(-1s), "19691231", "19691231T235959Z"},
      {SystemTime(7258118399s), "21991231", "21991231T235959Z"},
  };
  // The local time zone never shows.
  const char* old_tz = std::getenv("TZ");
  // Copied into a string, because the pointer from getenv may no longer hold the old value after
  // setenv.
  const std::optional<std::string> saved = old_tz ? std::optional<std::string>(old_tz) : std::nullopt;
  setenv("TZ", "XYZ-14", 1);  // fourteen hours ahead of UTC
  tzset();
  // At fourteen hours ahead, 12:36 on 30 August would be 02:36 on the 31st, so a conversion
  // through local time would change both texts.
  for (const auto& c : cases) {
    EXPECT_EQ(date_time::format_date(c.time), c.date);
    EXPECT_EQ(date_time::format_date_time(c.time), c.date_time);
  }
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // TZ belongs to the whole process, so the restored value is loaded again for the tests that
  // follow.
  tzset();
}

TEST(SigningParams, BuilderNamesTheFirstMissingItem) {
  // A named object, because the builder and the params keep only a pointer to it.
  const nxr_trelk_runtime_api::client::identity::Identity identity(
      nxr_credential_types::credentials_impl::Credentials("AKID", "SECRET", std::nullopt, std::nullopt, "test"),
      std::nullopt);
  // Each chain supplies one item more than the last, so the error moves on by one step each time.
  EXPECT_EQ(SigningParams::builder().build().error().message(), "identity is required");
  EXPECT_EQ(SigningParams::builder().identity(identity).build().error().message(), "region is required");
  EXPECT_EQ(SigningParams::builder().identity(identity).region("r").build().error().message(), "name is required");
  EXPECT_EQ(SigningParams::builder().identity(identity).region("r").name("n").build().error().message(),
            "time is required");
  EXPECT_EQ(SigningParams::builder().identity(identity).region("r").name("n").time(kTime).build().error().message(),
            "settings are required");
  auto params = SigningParams::builder().identity(identity).region("r").name("n").time(kTime).settings({}).build();
  ASSERT_TRUE(params);
  EXPECT_EQ(params->region(), "r");
  // The debug text must leave out the secret while still showing the time in readable form.
  const std::string shown = ::base::debug_string(*params);
  EXPECT_EQ(shown.find("SECRET"), std::string::npos) << shown;
  EXPECT_NE(shown.find("2015-08-30T12:36:00Z"), std::string::npos) << shown;
}

}  // namespace
}  // namespace nxr_signer::sign::v4
