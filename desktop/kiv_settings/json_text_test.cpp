/*
 * Pins the written form byte for byte, along with the errors that parsing reports. One table of
 * inputs and expected texts feeds two tests: the first compares the writer with the table and
 * reads its output back, the second compares the writer with what Python prints for the same
 * input. A change to the written form therefore has to agree with both. The remaining tests cover
 * the compact form and the position, category and message of failures.
 */
#include "kiv_settings/json_text.hpp"

#include <gtest/gtest.h>

#include "test_support/run.hpp"
#include "test_support/tempdir.hpp"

namespace {

using kiv_settings::Json;
namespace json_text = kiv_settings::json_text;

struct Golden {
  const char* input;     // JSON text
  const char* expected;  // the written form
};

// The "f" row sits on both sides of each switch of notation: 0.0001 and 1e15 stay plain, 1e-05 and
// 1e16 turn scientific. The "i" row holds the largest unsigned and the smallest signed 64-bit
// integer, which would lose digits if they passed through a double.
const Golden kGolden[] = {
    {"{}", "{}"},
    {R"({"b": 1, "a.b": 2, "a": 3})", "{\n  \"a\": 3,\n  \"a.b\": 2,\n  \"b\": 1\n}"},
    {R"({"b": 1, "a": [true]})", "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}"},
    {R"({"o": {"z": null, "e": {}, "l": []}, "arr": [1, [2, {"k": "v"}]]})",
     "{\n  \"arr\": [\n    1,\n    [\n      2,\n      {\n        \"k\": \"v\"\n      }\n    ]\n  ],\n"
     "  \"o\": {\n    \"e\": {},\n    \"l\": [],\n    \"z\": null\n  }\n}"},
    {R"({"s": "\u0001\u001f\b\f\n\r\t\"\\/\u007f"})",
     "{\n  \"s\": \"\\u0001\\u001f\\b\\f\\n\\r\\t\\\"\\\\/\x7f\"\n}"},
    {R"({"gr\u00fc\u00df": "\u20ac \ud83d\ude00", "\u00e9": 1, "z": 2})",
     "{\n  \"gr\xC3\xBC\xC3\x9F\": \"\xE2\x82\xAC \xF0\x9F\x98\x80\",\n  \"z\": 2,\n  \"\xC3\xA9\": 1\n}"},
    {R"({"f": [200.0, 0.1, 2.5, -0.0, 0.0001, 1e-05, 1e15, 1e16, 1e20, 1.5e300, 123456789.125]})",
     "{\n  \"f\": [\n    200.0,\n    0.1,\n    2.5,\n    -0.0,\n    0.0001,\n    1e-05,\n"
     "    1000000000000000.0,\n    1e+16,\n    1e+20,\n    1.5e+300,\n    123456789.125\n  ]\n}"},
    {R"({"i": [18446744073709551615, -9223372036854775808, 0, 42], "t": true, "n": false})",
     "{\n  \"i\": [\n    18446744073709551615,\n    -9223372036854775808,\n    0,\n    42\n  ],\n"
     "  \"n\": false,\n  \"t\": true\n}"},
};

TEST(JsonText, WrittenFormGoldenBytes) {
  for (const auto& g : kGolden) {
    auto map = json_text::parse_settings(g.input);
    ASSERT_TRUE(map) << g.input << ": " << map.error().message();
    EXPECT_EQ(json_text::write_pretty(*map), g.expected) << g.input;
    // The written form reads back to the same map.
    EXPECT_EQ(Json(*json_text::parse_settings(json_text::write_pretty(*map))), Json(*map));
  }
}

// The written form agrees with python's json.dumps(indent=2, sort_keys=True, ensure_ascii=False).
TEST(JsonText, AgreesWithPython) {
  test_support::TempDir dir;
  for (const auto& g : kGolden) {
    auto in = dir.write("in.json", g.input);
    const auto py = test_support::run({"/usr/bin/python3", "-c",
                                       "import json,sys; m=json.load(open(sys.argv[1])); "
                                       "sys.stdout.write(json.dumps(m, indent=2, sort_keys=True, ensure_ascii=False))",
                                       in.string()});
    // Checked before the texts are compared, so that a Python failure shows its own error output.
    // The test needs an interpreter at exactly this path.
    ASSERT_EQ(py.status, 0) << py.err;
    auto map = json_text::parse_settings(g.input);
    ASSERT_TRUE(map);
    EXPECT_EQ(json_text::write_pretty(*map), py.out) << g.input;
  }
}

TEST(JsonText, CompactForm) {
  auto v = json_text::parse(R"({"b": [1, 2.0, "x\n"], "a": {}})");
  ASSERT_TRUE(v);
  // The keys come out sorted although "b" stood first in the input, and 2.0 keeps its point. In
  // the raw literal, \n is a backslash and an n.
  EXPECT_EQ(json_text::write_compact(*v), R"({"a":{},"b":[1,2.0,"x\n"]})");
  // A bare string is a valid root for the writer, though parse_settings accepts only objects.
  EXPECT_EQ(json_text::write_compact(Json("abc")), "\"abc\"");
}

TEST(JsonText, ParseFailuresCarryLineAndColumn) {
  struct Case {
    const char* text;
    std::size_t line;
    std::size_t column;
    kiv_settings::JsonError::Category category;
  } cases[] = {
      {"", 1, 1, kiv_settings::JsonError::Category::Eof},
      {"  \n [1, 2]", 2, 2, kiv_settings::JsonError::Category::Data},
      {"42", 1, 1, kiv_settings::JsonError::Category::Data},
      {"{\"a\": 1}\n  x", 2, 3, kiv_settings::JsonError::Category::Syntax},
      {"{\"a\": }", 1, 7, kiv_settings::JsonError::Category::Syntax},
      {"{\"a\": \"\xFF\"}", 1, 8, kiv_settings::JsonError::Category::Syntax},
  };
  // Lines and columns count from 1. In {"a": } the brace that stands where a value should be is
  // the seventh character, and the 0xFF byte in the last case is the eighth.
  for (const auto& c : cases) {
    auto r = json_text::parse_settings(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().line(), c.line) << c.text << ": " << r.error().message();
    EXPECT_EQ(r.error().column(), c.column) << c.text << ": " << r.error().message();
    EXPECT_EQ(r.error().category(), c.category) << c.text;
    // There is no comma between line and column here, unlike in the library's own text, so only
    // the position in JsonError's form matches.
    EXPECT_NE(r.error().message().find(fmt::format(" at line {} column {}", c.line, c.column)), std::string::npos)
        << r.error().message();
  }
  EXPECT_EQ(json_text::parse_settings("[]").error().message(),
            "invalid type: array, expected a JSON object at line 1 column 1");
}

}  // namespace
