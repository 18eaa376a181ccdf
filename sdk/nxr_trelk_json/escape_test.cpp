/*
 * Tests escaping and unescaping with fixed tables, then with random strings checked against
 * Python's json module. The tables pin exact output, error messages and whether the result borrows
 * its input. The random test sends every string through the array writer into one document, lets a
 * Python script decode it, and compares the decoded bytes with the originals.
 */
#include "nxr_trelk_json/escape.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base/utf8.hpp"
#include "nxr_trelk_json/serialize.hpp"
#include "test_support/run.hpp"
#include "test_support/tempdir.hpp"

namespace nxr_trelk_json::escape {
namespace {

TEST(Escape, Table) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a/b\x7f caf\xc3\xa9 \xf0\x9f\x98\x80", "a/b\x7f caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"\x01\x1f", "\\u0001\\u001f"},
      {"\t\f\b\n\r", "\\t\\f\\b\\n\\r"},
      {"say \"hi\" \\ bye", "say \\\"hi\\\" \\\\ bye"},
      {std::string_view("\0", 1), "\\u0000"},
      {"0123456789abcdef\"0123456789", "0123456789abcdef\\\"0123456789"},
  };
  for (const auto& c : cases) {
    auto e = escape_string(c.in);
    EXPECT_EQ(e.view(), c.out);
    // A result must borrow exactly when nothing changed, which catches a needless copy as well as
    // a wrong one.
    EXPECT_EQ(e.is_borrowed(), c.in == c.out);
  }
}

TEST(Unescape, Table) {
  struct Case {
    std::string_view in;
    // No value means that the input must fail with the message in `error`.
    std::optional<std::string_view> out;
    std::string_view error = "";
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\\/", "/"},
      {"\\\"\\\\\\b\\f\\n\\r\\t", "\"\\\b\f\n\r\t"},
      {"\\u00e9", "\xc3\xa9"},
      {"\\u00E9x", "\xc3\xa9x"},
      {"\\uD83D\\uDE00", "\xf0\x9f\x98\x80"},
      {"\\u0000", std::string_view("\0", 1)},
      {"\\uD83D", std::nullopt, "unexpected end of string"},
      {"\\uD83Dabcdef", std::nullopt, "expected a UTF-16 surrogate pair, but got abcdef as the low word"},
      {"\\uD83D\\u0041", std::nullopt, "invalid surrogate pair: \\uD83D\\u0041"},
      {"\\uDC00", std::nullopt, "invalid JSON Unicode escape: \\uDC00"},
      {"\\u12", std::nullopt, "unexpected end of string"},
      {"\\u12xy", std::nullopt, "invalid JSON Unicode escape: \\u12xy"},
      {"\\u+123", std::nullopt, "invalid JSON Unicode escape: \\u+123"},
      {"\\x", std::nullopt, "invalid JSON escape: \\x"},
      {"ab\\", std::nullopt, "unexpected end of string"},
      {"\\u\xff\xff\xff\xff", std::nullopt, "invalid UTF-8 codepoint in JSON string"},
  };
  for (const auto& c : cases) {
    auto r = unescape_string(c.in);
    if (c.out) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().message();
      EXPECT_EQ(r->view(), *c.out);
      EXPECT_EQ(r->is_borrowed(), c.in == *c.out);
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  // The debug form prints the units in decimal: 0xD83D is 55357 and 0x41 is 65.
  EXPECT_EQ(base::debug_string(unescape_string("\\uD83D\\u0041").error()),
            "EscapeError { kind: InvalidSurrogatePair(55357, 65) }");
}

// Random strings: escaped and quoted they read back in python to the same text, and unescape
// back to themselves.
TEST(Escape, RandomStringsRoundTripThroughPython) {
  // The fixed seed makes a failing string come back on the next run.
  std::mt19937 rng(51);
  std::vector<std::string> texts;
  for (int n = 0; n < 2000; ++n) {
    std::string s;
    int len = static_cast<int>(rng() % 24);
    for (int i = 0; i < len; ++i) {
      switch (rng() % 6) {
        case 0: s += static_cast<char>(rng() % 0x20); break;  // every control byte
        case 1: s += "\"\\/\x7f"[rng() % 4]; break;
        // The largest sum is 0x10FFFF, the last Unicode code point.
        case 2: base::utf8::append(s, 0x10000 + rng() % 0x100000); break;  // needs a surrogate pair
        // The largest sum is 0xD7FF, just under the surrogates, which UTF-8 cannot encode.
        case 3: base::utf8::append(s, 0x80 + rng() % 0xD780); break;       // below the surrogates
        // Printable ASCII, 0x20 to 0x7E; it takes two of the six draws, so plain runs occur
        // between the special bytes.
        default: s += static_cast<char>(0x20 + rng() % 0x5F);
      }
    }
    texts.push_back(std::move(s));
  }
  std::string doc;
  serialize::JsonArrayWriter array(doc);
  for (const auto& t : texts) {
    array.value().string(t);
    // The escaped temporary dies at the end of this statement, yet `back` stays valid. If escaping
    // changed the text, the temporary holds a backslash and unescaping makes an owned copy; if
    // not, both views refer to `t`.
    auto back = unescape_string(escape_string(t).view());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->view(), t);
  }
  array.finish();
  test_support::TempDir dir;
  auto in = dir.write("doc.json", doc);
  // The script writes each decoded string as UTF-8 followed by one NUL, the layout that the loop
  // below walks.
  auto script = dir.write("check.py",
                          "import json, sys\n"
                          "doc = open(sys.argv[1], 'rb').read().decode('utf-8')\n"
                          "values = json.loads(doc)\n"
                          "out = open(sys.argv[2], 'wb')\n"
                          "for v in values:\n"
                          "    out.write(v.encode('utf-8', 'surrogatepass') + b'\\x00')\n");
  auto out = dir / "out";
  const auto py = test_support::run({"/usr/bin/python3", script.string(), in.string(), out.string()});
  ASSERT_EQ(py.status, 0) << py.err;
  std::string got = test_support::TempDir::read(out);
  std::size_t pos = 0;
  for (const auto& t : texts) {
    // Strings may hold NUL bytes: split on the NUL after each text's own length.
    ASSERT_LE(pos + t.size(), got.size());
    // Comparing by known length works even when the text has NUL bytes of its own; the extra 1
    // then steps over the separator.
    ASSERT_EQ(got.substr(pos, t.size()), t);
    pos += t.size() + 1;
  }
  // Ending exactly at the file's size shows that Python decoded no additional strings.
  EXPECT_EQ(pos, got.size());
}

}  // namespace
}  // namespace nxr_trelk_json::escape
