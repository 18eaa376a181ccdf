/*
 * Pins down the tokens, offsets and error texts that the JSON token iterator gives for literal
 * inputs. A helper pulls tokens until the iterator ends or fails and renders them as short
 * strings, so that a whole stream can be compared at once. Other tests cover where tokens point,
 * the nesting cap, and how errors print and keep their causes. Several expectations are more
 * lenient than the JSON grammar, such as "007" read as 7, so the table records this reader's
 * behaviour and not the standard.
 */
#include "nxr_trelk_json/deserialize.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nxr_trelk_json::deserialize {
namespace {

using nxr_trelk_types::Number;
using K = Token::Kind;

// The tokens of `input` rendered compactly, ending in "end" or "err@<offset>: <display>".
std::vector<std::string> tokens(std::string_view input) {
  std::vector<std::string> out;
  auto it = json_token_iter(input);
  // The bound turns an iterator that never ends into a test failure instead of a hang. The longest
  // input here needs 1025 pulls.
  for (int guard = 0; guard < 100000; ++guard) {
    auto r = it.next();
    // Reaching the end does not mean that the containers were closed: "[1" also finishes with
    // "end".
    if (!r) {
      out.emplace_back("end");
      return out;
    }
    if (!*r) {
      // 999 is shown for an error that carries no offset.
      out.push_back(fmt::format("err@{}: {}", r->error().offset().value_or(999), r->error().message()));
      // Since this check sits in the helper, each input that fails also proves that nothing
      // follows the error.
      EXPECT_FALSE(it.next().has_value()) << "exhausted after an error";
      return out;
    }
    const Token& t = **r;
    switch (t.kind()) {
      case K::StartArray: out.emplace_back("["); break;
      case K::EndArray: out.emplace_back("]"); break;
      case K::StartObject: out.emplace_back("{"); break;
      case K::EndObject: out.emplace_back("}"); break;
      // Text is rendered as it stands in the input, so escapes appear undecoded in the expected
      // lists.
      case K::ObjectKey: out.push_back("key:" + std::string(t.text().as_escaped_str())); break;
      case K::ValueString: out.push_back("str:" + std::string(t.text().as_escaped_str())); break;
      case K::ValueBool: out.emplace_back(t.bool_value() ? "true" : "false"); break;
      case K::ValueNull: out.emplace_back("null"); break;
      // The debug form keeps the kind of number visible: 1 gives PosInt(1), while "1." gives
      // Float(1.0).
      case K::ValueNumber: out.push_back(base::debug_string(t.number())); break;
    }
  }
  // Reached only when the bound above runs out.
  ADD_FAILURE() << "no end";
  return out;
}

using V = std::vector<std::string>;

TEST(JsonTokenIterator, EdgeCaseTable) {
  // These endings are shared by many rows. The first applies where a value should start, the
  // second right after a literal or number.
  const std::string kValue = "Expected one of '{', '[', '\"', 'null', 'true', 'false', <number>";
  const std::string kAfter = "Expected one of <whitespace>, '}', ']', ','";
  struct Case {
    std::string_view input;
    V expected;
  };
  // Number errors point at the number's first character, while a stray character after a complete
  // value is reported at its own place: "1.2.3" fails at 0, "1x" at 1. Integers up to 2^64-1 stay
  // PosInt and one more is refused; below -2^63 a value becomes a Float, until -2^64 is refused
  // too. Overflow such as 1e400 is an error, but 1e-400 underflows to 0.0. Some literals are
  // split, as in "\xc0" "00", because a hex escape would otherwise swallow the digits behind it.
  const Case cases[] = {
      {"", {"end"}},
      {" \t\r\n", {"end"}},
      {"[1", {"[", "PosInt(1)", "end"}},
      {"[1 ", {"[", "PosInt(1)", "err@3: Error at offset 3: unexpected end of stream"}},
      {"[1,]", {"[", "PosInt(1)", "err@3: Error at offset 3: unexpected token ']'. " + kValue}},
      {"{\"a\":1,}", {"{", "key:a", "PosInt(1)", "err@7: Error at offset 7: unexpected token '}'. Expected one of '\"'"}},
      {"{\"a\" 1}", {"{", "key:a", "err@5: Error at offset 5: unexpected token '1'. Expected one of ':'"}},
      {"[1 2]", {"[", "PosInt(1)", "err@3: Error at offset 3: unexpected token '2'. Expected one of ']', ','"}},
      {"{\"a\":1 \"b\"}", {"{", "key:a", "PosInt(1)", "err@7: Error at offset 7: unexpected token '\"'. Expected one of '}', ','"}},
      {"tru", {"err@3: Error at offset 3: unexpected end of stream"}},
      {"trux", {"err@0: Error at offset 0: expected literal: true"}},
      {"truex", {"err@4: Error at offset 4: unexpected token 'x'. " + kAfter}},
      {"nul", {"err@3: Error at offset 3: unexpected end of stream"}},
      {"[true,false,null]", {"[", "true", "false", "null", "]", "end"}},
      {"-", {"err@0: Error at offset 0: invalid number"}},
      {"1e", {"err@0: Error at offset 0: invalid number"}},
      {"1.2.3", {"err@0: Error at offset 0: invalid number"}},
      {"1e2e3", {"err@0: Error at offset 0: invalid number"}},
      {"1x", {"err@1: Error at offset 1: unexpected token 'x'. " + kAfter}},
      {"18446744073709551615", {"PosInt(18446744073709551615)", "end"}},
      {"18446744073709551616", {"err@0: Error at offset 0: invalid number"}},
      {"-9223372036854775808", {"NegInt(-9223372036854775808)", "end"}},
      {"-9223372036854775809", {"Float(-9.223372036854776e18)", "end"}},
      {"-18446744073709551616", {"err@0: Error at offset 0: invalid number"}},
      {"1e400", {"err@0: Error at offset 0: invalid number"}},
      {"1e-400", {"Float(0.0)", "end"}},
      {"1E2", {"Float(100.0)", "end"}},
      {"-0", {"NegInt(0)", "end"}},
      {"007", {"PosInt(7)", "end"}},
      {"-.5", {"Float(-0.5)", "end"}},
      {"1.", {"Float(1.0)", "end"}},
      {"1 2", {"PosInt(1)", "PosInt(2)", "end"}},
      {"\"a\x01\"", {"err@2: Error at offset 2: encountered unescaped control character in string: 0x1"}},
      {"\"a\tb\"", {"err@2: Error at offset 2: encountered unescaped control character in string: 0x9"}},
      {"\"\x1f\"", {"err@1: Error at offset 1: encountered unescaped control character in string: 0x1F"}},
      {"\"a\xff\"", {"err@3: Error at offset 3: invalid UTF-8 codepoint in JSON stream"}},
      // A bad byte right after a backslash is refused as any other bad byte is, at the closing quote.
      {"\"a\\\xc0\"", {"err@4: Error at offset 4: invalid UTF-8 codepoint in JSON stream"}},
      {"\"\\\xff\"", {"err@3: Error at offset 3: invalid UTF-8 codepoint in JSON stream"}},
      {"\"\\u\xc0" "00\"", {"err@6: Error at offset 6: invalid UTF-8 codepoint in JSON stream"}},
      {"\"\\u00\xff" "0\"", {"err@7: Error at offset 7: invalid UTF-8 codepoint in JSON stream"}},
      {"\"0123456789abcdef0123\\\xc0\"", {"err@23: Error at offset 23: invalid UTF-8 codepoint in JSON stream"}},
      {"{\"k\\\xc0\":1}", {"{", "err@5: Error at offset 5: invalid UTF-8 codepoint in JSON stream"}},
      {"[\"\\\xc3\xa9\"]", {"[", "str:\\\xc3\xa9", "]", "end"}},  // UTF-8, a bad escape for the unescape
      {"\"abc", {"err@4: Error at offset 4: unexpected end of stream"}},
      {"\"abc\\", {"err@5: Error at offset 5: unexpected end of stream"}},
      {"\"a\\k\"", {"str:a\\k", "end"}},
      {"\"a\\\"b\"", {"str:a\\\"b", "end"}},
      {"\"caf\xc3\xa9 \x7f\"", {"str:caf\xc3\xa9 \x7f", "end"}},
      {"\"0123456789abcdef0123456789\\\"\"", {"str:0123456789abcdef0123456789\\\"", "end"}},
      {"{}", {"{", "}", "end"}},
      {"[]", {"[", "]", "end"}},
      {"[[]", {"[", "[", "]", "end"}},
      {"{\"a\":", {"{", "key:a", "err@5: Error at offset 5: unexpected end of stream"}},
      {"{\"a\"", {"{", "key:a", "end"}},
      {"{ \"a\" : [ 1 , { } ] }", {"{", "key:a", "[", "PosInt(1)", "{", "}", "]", "}", "end"}},
      {"{,", {"{", "err@1: Error at offset 1: unexpected token ','. Expected one of '\"'"}},
      {"x", {"err@0: Error at offset 0: unexpected token 'x'. " + kValue}},
      {"\xc3", {"err@0: Error at offset 0: unexpected token '\xc3\x83'. " + kValue}},
      {"]", {"err@0: Error at offset 0: unexpected token ']'. " + kValue}},
  };
  // The input is printed on failure, as the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(tokens(c.input), c.expected) << c.input;
}

TEST(JsonTokenIterator, TokensCarryTheirOffsetsAndReferIntoTheInput) {
  std::string input = R"({"k": "v", "n": [true]})";
  auto it = json_token_iter(input);
  std::vector<std::size_t> offsets;
  // The loop ends only at the end of input; a reader error stops the test at the assertion.
  while (auto r = it.next()) {
    ASSERT_TRUE(*r);
    offsets.push_back((*r)->offset().value);
    if ((*r)->kind() == K::ValueString) {
      // Comparing addresses proves that the text is not copied. It starts at 7, one past the
      // opening quote at 6, so the input must outlive its tokens.
      EXPECT_EQ((*r)->text().as_escaped_str().data(), input.data() + 7);
    }
  }
  // A string's offset is that of its opening quote: "k" at 1, "v" at 6, "n" at 11.
  EXPECT_EQ(offsets, (std::vector<std::size_t>{0, 1, 6, 11, 16, 17, 21, 22}));
}

TEST(JsonTokenIterator, NestingIsCapped) {
  // Exactly the permitted number of open brackets, which must still be accepted.
  std::string deep(JsonTokenIterator::kMaxDepth, '[');
  auto t = tokens(deep + std::string(JsonTokenIterator::kMaxDepth, ']'));
  EXPECT_EQ(t.back(), "end");
  // One entry for each bracket plus the final "end": 2 * 512 + 1 = 1025.
  EXPECT_EQ(t.size(), 2 * JsonTokenIterator::kMaxDepth + 1);
  auto over = tokens(deep + "[");
  // Offsets count from zero, so the bracket one too deep sits at offset 512. The message spells
  // out 512, so this expectation has to change along with the constant.
  EXPECT_EQ(over.back(), fmt::format("err@{}: Error at offset {}: failed to parse JSON: nesting deeper than 512 levels",
                                     JsonTokenIterator::kMaxDepth, JsonTokenIterator::kMaxDepth));
}

TEST(DeserializeError, DebugAndSources) {
  auto it = json_token_iter("1x");
  auto r = it.next();
  EXPECT_EQ(base::debug_string(r->error()),
            "DeserializeError { kind: UnexpectedToken('x', \"<whitespace>, '}', ']', ','\"), offset: Some(Offset(1)) }");
  // An unexpected token is itself the cause, so there is no source beneath it.
  EXPECT_EQ(r->error().source(), nullptr);
  auto custom = DeserializeError::custom("m");
  EXPECT_EQ(custom.message(), "failed to parse JSON: m");
  // The debug form shows the bare message, without the prefix that message() adds, and no offset,
  // as none was attached.
  EXPECT_EQ(base::debug_string(custom), "DeserializeError { kind: Custom { message: \"m\", source: None }, offset: None }");
  auto failed = DeserializeError::unescape_failed(escape::unescape_string("\\x").error());
  EXPECT_EQ(failed.message(), "failed to unescape JSON string");
  ASSERT_NE(failed.source(), nullptr);
  EXPECT_EQ(failed.source()->message(), "invalid JSON escape: \\x");
  // The cause keeps its concrete type, so callers can get back to the escape error itself.
  EXPECT_NE(failed.source()->downcast_ref<escape::EscapeError>(), nullptr);
}

}  // namespace
}  // namespace nxr_trelk_json::deserialize
