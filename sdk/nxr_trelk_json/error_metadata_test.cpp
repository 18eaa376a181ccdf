/*
 * Runs bodies and headers through parse_error_metadata and compares the outcome, success or
 * failure, as one line of text. The read helper builds the headers, parses, and flattens the
 * result, so each table row needs a single string comparison. Sanitizing is covered twice: through
 * whole bodies and by direct calls to sanitize_error_code.
 */
#include "nxr_trelk_json/error_metadata.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nxr_trelk_json::error_metadata {
namespace {

using nxr_trelk_runtime_api::http::Headers;

// "code=<c> message=<m>" with "-" for an absent one, or "error: " and the reader's failure.
std::string read(std::string_view body, std::optional<std::string> error_type = std::nullopt) {
  Headers headers;
  // A missing header and an empty one are different inputs: with the body's code "Body", no header
  // leaves that code in place, while an empty header wins and gives "code=".
  if (error_type) (void)headers.insert("x-orvn-errortype", *error_type);
  auto builder = parse_error_metadata(body, headers);
  if (!builder) return "error: " + builder.error().message();
  auto meta = builder->build();
  // The "-" keeps an absent value apart from an empty one, so "X#", whose code is cut to nothing,
  // reads "code=" and not "code=-".
  return "code=" + std::string(meta.code().value_or("-")) + " message=" + std::string(meta.message().value_or("-"));
}

TEST(JsonErrorMetadata, CodeAndMessageFromHeaderAndBody) {
  struct Case {
    std::string body;
    std::optional<std::string> header;
    std::string expected;
  } cases[] = {
      {"", "SlowDownException", "code=SlowDownException message=-"},
      {"  \n", std::nullopt, "code=- message=-"},
      {R"({"__type":"x#InvalidGrantException","message":"m"})", std::nullopt, "code=InvalidGrantException message=m"},
      {R"({"code":"A","__type":"B"})", std::nullopt, "code=A message=-"},
      {R"({"__type":"B","code":"A"})", std::nullopt, "code=A message=-"},
      {R"({"code":"Body"})", "Header", "code=Header message=-"},
      {R"({"code":"Body"})", "", "code= message=-"},
      {R"({"code":"ns#ValidationException:detail"})", std::nullopt, "code=ValidationException message=-"},
      {R"({"code":"a:b#c"})", std::nullopt, "code=a message=-"},
      {R"({"code":"a#b#c"})", std::nullopt, "code=b#c message=-"},
      {R"({"code":"#X"})", std::nullopt, "code=X message=-"},
      {R"({"code":"X#"})", std::nullopt, "code= message=-"},
      {R"({"code":":x"})", std::nullopt, "code= message=-"},
      {R"(["code","X"])", "H", "code=H message=-"},
      {R"("code")", std::nullopt, "code=- message=-"},
      {R"({"code":5,"message":null,"Message":{"a":"b"}})", std::nullopt, "code=- message=-"},
      {R"({"\u0063ode":"X","Code":"Y","error":"Z"})", std::nullopt, "code=- message=-"},
      {R"({"message":"one","errorMessage":"two"})", std::nullopt, "code=- message=two"},
      {R"({"Message":"one","message":"two"})", std::nullopt, "code=- message=two"},
      {R"({"message":"a\nb \u00e9"})", std::nullopt, "code=- message=a\nb \xc3\xa9"},
      // A skipped value never takes the key after it.
      {R"({"x":[1,{"code":"in"}],"code":"out","y":{"message":"in"}})", std::nullopt, "code=out message=-"},
      {R"({} {})", std::nullopt, "error: failed to parse JSON: found more JSON tokens after completing parsing"},
      {R"({"code":"X"})" "x", std::nullopt, "error: failed to parse JSON: found more JSON tokens after completing parsing"},
      {R"({"code":"X")", std::nullopt, "error: failed to parse JSON: expected object key or end object"},
      {R"({"code":"\q"})", std::nullopt, "error: failed to unescape JSON string"},
  };
  // The rows have no names, so the body is printed to identify a failing one.
  for (const auto& c : cases) EXPECT_EQ(read(c.body, c.header), c.expected) << c.body;
  // Not JSON: the tokenizer's error, even with the header.
  auto html = read("<html><body>Service Unavailable</body></html>", "ThrottlingException");
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test that leaves the rest of the tokenizer's message open.
  EXPECT_EQ(html.rfind("error: Error at offset 0: unexpected token '<'", 0), 0u) << html;
}

// The order of the cuts shows in "a:b#c": colon first leaves "a", while hash first would leave
// "c".
TEST(JsonErrorMetadata, SanitizeCutsColonThenHash) {
  EXPECT_EQ(sanitize_error_code("ThrottlingException"), "ThrottlingException");
  EXPECT_EQ(sanitize_error_code("a:b#c"), "a");
  EXPECT_EQ(sanitize_error_code("a#b#c"), "b#c");
  EXPECT_EQ(sanitize_error_code(""), "");
}

}  // namespace
}  // namespace nxr_trelk_json::error_metadata
