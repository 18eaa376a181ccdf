/*
 * Feeds JSON documents to the credential parser and to the walk beneath it, and compares what
 * comes back. The document table reduces each result to one line of text through outcome(), so
 * accepted documents, error answers and failures fit in one list. The wiping test records what
 * reaches the wipe function while a document is parsed and destroyed. The remaining tests call the
 * walk with small handlers and run the parser on mutated documents.
 */
#include "nxr_config/json_credentials.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <vector>

#include "base/zeroizing_string.hpp"
#include "nxr_config/credential_process.hpp"
#include "nxr_trelk_types/date_time.hpp"
#include "test_support/mutate.hpp"

namespace nxr_config::json_credentials {
namespace {

using Kind = InvalidJsonCredentials::Kind;

// Extra text lands just before the closing brace, so an added member must start with a comma. It
// comes after the standard members, which lets a repeated name test that the later value wins.
std::string full(std::string_view extra = "") {
  return std::string(R"({"AccessKeyId":"AK","SecretAccessKey":"SK","Token":"TOK","Expiration":"2030-01-02T03:04:05Z")") +
         std::string(extra) + "}";
}

// "ok AK", "error CODE/MESSAGE" or the error's display text with its kind.
std::string outcome(std::string_view doc) {
  auto r = parse_json_credentials(doc);
  if (!r) {
    // Indexed by the enum's numeric value, so the names must stay in the order in which Kind
    // declares them; a new kind needs an entry here or the lookup runs past the array.
    static const char* kinds[] = {"JsonError", "MissingField", "InvalidField", "Other"};
    return std::string(kinds[static_cast<int>(r.error().kind())]) + ": " + r.error().message();
  }
  if (const auto* e = std::get_if<ErrorAnswer>(&*r)) return "error " + std::string(e->code.view()) + "/" + std::string(e->message.view());
  const auto& c = std::get<CredentialsAnswer>(*r).credentials;
  return "ok " + std::string(c.access_key_id.view()) + (c.account_id ? " " + std::string(c.account_id->view()) : "");
}

TEST(ParseJsonCredentials, DocumentTable) {
  const std::string start = "JsonError: invalid JSON in response: expected a JSON document starting with `{`";
  struct Case {
    std::string doc;
    std::string expected;
  };
  const Case cases[] = {
      {"", start},
      {" \n\t ", start},
      {"[1]", start},
      {R"("x")", start},
      {"{} {}", "Other: found more JSON tokens after completing parsing"},
      {"{}", "MissingField: Expected field `AccessKeyId` in response but it was missing"},
      {full() + " \n", "ok AK"},
      {R"({"AccessKeyId":"a","SecretAccessKey":"s","Token":"t"})",
       "MissingField: Expected field `Expiration` in response but it was missing"},
      {R"({"AccessKeyId":"a","Token":"t"})", "MissingField: Expected field `SecretAccessKey` in response but it was missing"},
      {R"({"AccessKeyId":"a","SecretAccessKey":"s","Expiration":"2030-01-02T03:04:05Z"})",
       "MissingField: Expected field `Token` in response but it was missing"},
      {R"({"AccessKeyId":"a","SecretAccessKey":"s","Token":"t","Expiration":1700000000})",
       "MissingField: Expected field `Expiration` in response but it was missing"},
      {R"({"AccessKeyId":"a","SecretAccessKey":"s","Token":"t","Expiration":"2030-01-02T03:04:05+02:00"})",
       "InvalidField: Invalid field in response: `Expiration`. invalid date-time: Trelk does not support timezone offsets in "
       "RFC-3339 date times"},
      {R"({"AccessKeyId":"a","SecretAccessKey":"s","Token":"t","Expiration":"2030-01-02t03:04:05Z"})", "ok a"},
      {R"({"AccessKeyId":"a","SecretAccessKey":"s","Token":"t","Expiration":"2030-01-02x03:04:05Z"})",
       "InvalidField: Invalid field in response: `Expiration`. invalid date-time: RFC-3339 only allows `T` as a separator "
       "for date-time values"},
      {R"({"accesskeyid":"low","SECRETACCESSKEY":"s","tOkEn":"t","EXPIRATION":"2030-01-02T03:04:05Z","accountid":"42"})",
       "ok low 42"},
      {R"({"Code":"success"})", "error success/no message"},
      {R"({"Code":"Denied","Message":"go away","AccessKeyId":"a"})", "error Denied/go away"},
      {R"({"Code":"Denied","Expiration":"nonsense"})", "error Denied/no message"},
      {R"({"Code":"Succ\u0065ss"})", "error Success/no message"},
      {full(R"(,"Code":"Success")"), "ok AK"},
      {full(R"(,"AccessKeyId":"second")"), "ok second"},
      {R"({"Nested":{"AccessKeyId":"inner"},"SecretAccessKey":"s","Token":"t","Expiration":"2030-01-02T03:04:05Z"})",
       "MissingField: Expected field `AccessKeyId` in response but it was missing"},
      {full(R"(,"Other":[1,{"a":[true,null]}],"AccessKeyId":7)"), "ok AK"},
      {R"({"AccessKeyId":"\q"})", "JsonError: invalid JSON in response: invalid JSON escape: \\q"},
      {R"({"Acc\qessKeyId":"a"})", "JsonError: invalid JSON in response: invalid JSON escape: \\q"},
      {R"({"AccessKeyId":"a","SecretAccessKey":"s","Token":"t","Expiration":"9999-01-02T03:04:05Z"})",
       "Other: credential expiration time cannot be represented by a SystemTime"},
  };
  // The last row needs a system clock whose range ends before the year 9999; a signed 64-bit count
  // of nanoseconds from 1970, for example, ends in 2262.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.doc), c.expected) << c.doc;

  // A missing closing brace is the tokenizer's end of input.
  auto open = parse_json_credentials(R"({"AccessKeyId":"a")");
  ASSERT_FALSE(open.has_value());
  EXPECT_EQ(open.error().kind(), Kind::JsonError);
  EXPECT_EQ(parse_json_credentials(R"({"AccessKeyId":)").error().kind(), Kind::JsonError);

  // Texts without escapes are views into the input; the expiry is the parsed instant.
  const std::string doc = full(R"(,"Token":"T\u004fK")");
  auto ok = parse_json_credentials(doc);
  const auto& c = std::get<CredentialsAnswer>(*ok).credentials;
  EXPECT_TRUE(c.access_key_id.is_borrowed());
  EXPECT_FALSE(c.session_token.is_borrowed());
  EXPECT_EQ(c.session_token.view(), "TOK");
  // 1893553445 is 2030-01-02T03:04:05Z: 1 January 2030 starts at 1893456000, one day adds 86400,
  // and 03:04:05 adds 11045.
  EXPECT_EQ(c.expiration, *nxr_trelk_types::date_time::DateTime::from_secs(1893553445).to_system_time());
  const std::string shown = base::debug_string(*ok);
  EXPECT_EQ(shown.find("SK"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("TOK"), std::string::npos) << shown;
}

// Every text handed to base::wipe while it lives.
class WipedTexts {
 public:
  // Drops what an earlier instance recorded, so each row sees its own wipes. The list and the
  // observer are shared by all instances, so two must not live at once: the second would empty the
  // first one's list, and the first to end would remove the observer for both.
  WipedTexts() {
    std::lock_guard lock(mutex_);
    texts_.clear();
    base::detail::set_wipe_observer([](std::string_view text) {
      std::lock_guard lock(mutex_);
      texts_.emplace_back(text);
    });
  }
  ~WipedTexts() { base::detail::set_wipe_observer(nullptr); }
  bool saw(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return std::find(texts_.begin(), texts_.end(), text) != texts_.end();
  }

 private:
  static inline std::mutex mutex_;
  static inline std::vector<std::string> texts_;
};

// The copies that undoing escapes makes of the key id, the secret key and the session token are
// wiped, and so is one that a repeated member replaces; short texts (kept inside the string)
// and long ones alike, whether the document is accepted or not.
TEST(SecretSlots, TheUnescapedCopiesOfTheSecretsAreWiped) {
  struct Row {
    const char* name;
    std::string doc;
    bool accepted;
    std::vector<std::string> wiped;
  };
  // Each secret carries an escape, since a text without one stays a view into the input and leaves
  // no copy to wipe. The second row lacks Expiration, so its copies must be wiped although no
  // credentials come out.
  const Row rows[] = {
      {"metadata document",
       R"({"AccessKeyId":"AKID\u0041","SecretAccessKey":"FIRST\/replaced-by-the-next-one","SecretAccessKey":"SECRET\/0123456789abcdef","Token":"T\/K","Expiration":"2030-01-02T03:04:05Z"})",
       true,
       {"AKIDA", "FIRST/replaced-by-the-next-one", "SECRET/0123456789abcdef", "T/K"}},
      {"metadata document without expiry",
       R"({"AccessKeyId":"A\/B","SecretAccessKey":"S\/K-0123456789abcdef","Token":"T\/E"})", false,
       {"A/B", "S/K-0123456789abcdef", "T/E"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WipedTexts wiped;
    {
      // The inner scope destroys the result before the checks below, because the copies held by
      // accepted credentials are wiped in their destructor.
      auto doc = parse_json_credentials(row.doc);
      EXPECT_EQ(doc.has_value(), row.accepted);
    }
    for (const auto& text : row.wiped) EXPECT_TRUE(wiped.saw(text)) << text;
  }
  // The same secrets in the process format, which names the token SessionToken and carries a
  // Version; a Version of 2 gets the second row refused.
  const Row process_rows[] = {
      {"process output",
       R"({"Version":1,"AccessKeyId":"AKID\u0041","SecretAccessKey":"FIRST\/replaced-by-the-next-one","SecretAccessKey":"SECRET\/0123456789abcdef","SessionToken":"T\/K"})",
       true,
       {"AKIDA", "FIRST/replaced-by-the-next-one", "SECRET/0123456789abcdef", "T/K"}},
      {"process output of an unknown version",
       R"({"Version":2,"AccessKeyId":"A\/B","SecretAccessKey":"S\/K-0123456789abcdef","SessionToken":"T\/E"})", false,
       {"A/B", "S/K-0123456789abcdef", "T/E"}},
  };
  for (const auto& row : process_rows) {
    SCOPED_TRACE(row.name);
    WipedTexts wiped;
    {
      auto creds = credential_process::parse_credential_process_json_credentials(row.doc, std::nullopt);
      EXPECT_EQ(creds.has_value(), row.accepted);
      if (creds) {
        EXPECT_EQ(creds->secret_access_key(), "SECRET/0123456789abcdef");
      }
    }
    for (const auto& text : row.wiped) EXPECT_TRUE(wiped.saw(text)) << text;
  }
}

TEST(JsonParseLoop, SeesTopLevelKeysInOrderAndPassesItsErrorsThrough) {
  std::vector<std::string> seen;
  auto walked = json_parse_loop(R"({"a":1,"b":{"x":"y"},"c\n":[2],"d":"s"})", [&](std::string_view key, const Token& t) -> WalkResult {
    // Records the name with the kind of the value's first token. For b that is StartObject, and
    // the inner x must not show up; the escaped c\n must arrive with a real line break.
    seen.push_back(std::string(key) + "=" + std::to_string(static_cast<int>(t.kind())));
    return {};
  });
  ASSERT_TRUE(walked.has_value());
  auto k = [](Token::Kind kind) { return std::to_string(static_cast<int>(kind)); };
  EXPECT_EQ(seen, (std::vector<std::string>{"a=" + k(Token::Kind::ValueNumber), "b=" + k(Token::Kind::StartObject),
                                            "c\n=" + k(Token::Kind::StartArray), "d=" + k(Token::Kind::ValueString)}));
  int calls = 0;
  auto stopped = json_parse_loop(R"({"a":1,"b":2})", [&](std::string_view, const Token&) -> WalkResult {
    ++calls;
    return std::unexpected(InvalidJsonCredentials::missing_field("Mine"));
  });
  // The handler's error ends the walk at once, so b is not visited, and it must come back
  // unchanged rather than as a JSON error.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(stopped.error().kind(), Kind::MissingField);
  EXPECT_EQ(stopped.error().field(), "Mine");
  EXPECT_EQ(base::debug_string(stopped.error()), "MissingField(\"Mine\")");
  EXPECT_EQ(base::debug_string(InvalidJsonCredentials::other("x")), "Other(\"x\")");
  EXPECT_EQ(base::debug_string(InvalidJsonCredentials::invalid_field("F", base::BoxError::msg("e"))),
            "InvalidField { field: \"F\", err: Error(\"e\") }");
}

TEST(JsonParseLoop, DeepNestingIsRefusedWithoutRecursion) {
  // The reader refuses nesting past its limit; the walk itself keeps no stack.
  std::string deep = R"({"unknown":)" + std::string(100000, '[');
  // A recursive walk would need a stack frame for each of the 100000 open brackets; here the
  // refusal must arrive as an ordinary JSON error.
  auto r = json_parse_loop(deep, [](std::string_view, const Token&) -> WalkResult { return {}; });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), Kind::JsonError);
  // 500 closed levels are within the reader's limit. The member after them checks that skipping
  // ends at the matching bracket, since stopping early or late would leave text that does not
  // parse.
  std::string nested = R"({"unknown":)" + std::string(500, '[') + std::string(500, ']') + R"(,"k":"v"})";
  EXPECT_TRUE(json_parse_loop(nested, [](std::string_view, const Token&) -> WalkResult { return {}; }).has_value());
}

// Seeded mutations of valid documents: every outcome is a value or an error with a text.
TEST(JsonParseLoop, MutatedDocumentsNeverBreakTheReader) {
  std::mt19937 rng(20261217);
  const std::string seeds[] = {full(R"(,"AccountId":"1","x":[{"y":null}])"), R"({"Code":"Denied","Message":"m"})",
                               R"({"Version":1,"AccessKeyId":"a"})"};
  for (int i = 0; i < 4000; ++i) {
    // The divisor must match the number of seeds. The characters handed to mutate include JSON
    // punctuation, a backslash and the byte 0xFF, which is not valid in UTF-8.
    const std::string doc = test_support::mutate(seeds[i % 3], rng, "{}[]\":,\\u0aZ \xff", 4);
    auto r = parse_json_credentials(doc);
    // A mutated document may still be valid, so success passes too.
    if (!r) {
      EXPECT_FALSE(r.error().message().empty()) << doc;
    }
  }
}

}  // namespace
}  // namespace nxr_config::json_credentials
