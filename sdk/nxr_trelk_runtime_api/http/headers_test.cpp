/*
 * Pins down what the header map, its values and their errors do: name lookup and order, which
 * bytes a name or value may hold, conversion from and to wire fields, and the exact message and
 * debug texts. Tests of the map's content fill an empty Headers through insert or append and
 * compare a flattened copy of its pairs, so order is checked along with content. Tests of the byte
 * rules run tables of inputs through one loop and check the kind of error as well as the refusal.
 * The last test leaves the map aside and checks the texts of HttpError values built directly.
 */
#include "nxr_trelk_runtime_api/http/headers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nxr_trelk_runtime_api::http {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Copies the pairs into owning strings in iteration order, so a comparison covers order and
// repeated names, and the result outlives later changes to the map.
Pairs pairs(const Headers& h) {
  Pairs out;
  for (auto [n, v] : h) out.emplace_back(n, v);
  return out;
}

TEST(Headers, LookupIsCaseInsensitiveAndInvalidNamesFindNothing) {
  Headers h;
  ASSERT_TRUE(h.insert("content-type", std::string("application/json")));
  EXPECT_EQ(h.get("Content-Type"), "application/json");
  EXPECT_EQ(h.get("CONTENT-TYPE"), "application/json");
  // For a leading space, an empty text, an inner space, a non-ASCII letter or a quote, get and
  // remove answer nullopt as they do for an absent name, so a caller need not check the name
  // first.
  for (std::string_view bad : {" bad", "", "a b", "caf\xc3\xa9", "x\"y"}) {
    EXPECT_EQ(h.get(bad), std::nullopt) << bad;
    EXPECT_EQ(h.remove(bad), std::nullopt) << bad;
  }
  // The removals above must leave the one stored pair alone.
  EXPECT_EQ(h.len(), 1u);
}

TEST(Headers, NamesWithCapitalsAreStoredInLowerCase) {
  Headers h;
  ASSERT_TRUE(h.insert("X-Custom", std::string("1")));
  // The name is an owned string here and a literal in the insert above, so both kinds of argument
  // are shown to be lowered.
  ASSERT_TRUE(h.append(std::string("X-Other"), std::string("2")));
  EXPECT_EQ(pairs(h), (Pairs{{"x-custom", "1"}, {"x-other", "2"}}));
}

TEST(Headers, InsertReplacesEveryValueAndReturnsTheFirst) {
  Headers h;
  // The bool tells whether the name was already there: false for the first value, true for the
  // second and third. An expected equals a bool only when it holds a value, so these lines also
  // check that the append succeeded.
  EXPECT_EQ(h.append("a", std::string("1")), false);
  EXPECT_EQ(h.append("a", std::string("2")), true);
  EXPECT_EQ(h.append("a", std::string("3")), true);
  EXPECT_EQ(h.get("a"), "1");
  EXPECT_EQ(h.get_all("a"), (std::vector<std::string_view>{"1", "2", "3"}));
  // Drops "1", "2" and "3" but hands back just the first, wrapped twice: the outer expected says
  // whether name and value were valid, the inner optional whether the name had a value before.
  auto old = h.insert("a", std::string("4"));
  ASSERT_TRUE(old);
  EXPECT_EQ(*old, std::optional<std::string>("1"));
  EXPECT_EQ(pairs(h), (Pairs{{"a", "4"}}));
  auto fresh = h.insert("b", std::string("5"));
  ASSERT_TRUE(fresh);
  // Inserting under a new name is a success that holds an empty optional, not an error.
  EXPECT_EQ(*fresh, std::nullopt);
}

TEST(Headers, IterationKeepsNameAndValueOrderAndRemovalMovesTheLastName) {
  Headers h;
  ASSERT_TRUE(h.append("a", std::string("1")));
  ASSERT_TRUE(h.append("b", std::string("3")));
  ASSERT_TRUE(h.append("a", std::string("2")));
  // The second value of "a" was appended after "b" yet comes out beside the first: names keep the
  // order of their first appearance, and the values of one name stay together.
  EXPECT_EQ(pairs(h), (Pairs{{"a", "1"}, {"a", "2"}, {"b", "3"}}));
  // len counts values, not distinct names: two names, three values.
  EXPECT_EQ(h.len(), 3u);

  ASSERT_TRUE(h.append("c", std::string("4")));
  // Takes out both values of "a", returns the first, and puts the last name into the freed place:
  // a, b, c becomes c, b. Code that removes while relying on the order must allow for this.
  EXPECT_EQ(h.remove("A"), "1");
  EXPECT_EQ(pairs(h), (Pairs{{"c", "4"}, {"b", "3"}}));
  // An absent name moves nothing.
  EXPECT_EQ(h.remove("zzz"), std::nullopt);
  EXPECT_EQ(pairs(h), (Pairs{{"c", "4"}, {"b", "3"}}));
}

TEST(Headers, ValueRules) {
  struct Case {
    std::string value;
    bool ok;
  };
  // Tab, valid UTF-8 above 0x7F and the empty value pass; the other control bytes tried here and
  // 0x7F do not. The NUL case gives its length, since a string made from the bare literal would
  // end before the NUL.
  const Case cases[] = {
      {"plain", true},
      {"tab\there", true},
      {"caf\xc3\xa9", true},
      {"", true},
      {"line\nfeed", false},
      {"carriage\rreturn", false},
      {std::string("nul\0", 4), false},
      {"del\x7f", false},
      {"bell\x07", false},
  };
  for (const auto& c : cases) {
    Headers h;
    auto r = h.insert("x", c.value);
    EXPECT_EQ(r.has_value(), c.ok) << c.value;
    if (!c.ok) {
      EXPECT_EQ(r.error().kind(), HttpError::Kind::InvalidHeaderValue);
      EXPECT_EQ(r.error().message(), "invalid header value");
      ASSERT_NE(r.error().source(), nullptr);
      // A refused value must not leave its name behind in the map.
      EXPECT_TRUE(h.is_empty());
    } else {
      EXPECT_EQ(h.get("x"), c.value);
    }
  }
}

// Values are looked at eight bytes at a time, a short tail as one word too: a byte is found
// wherever it stands, in a long value, one of a word and a short one.
TEST(Headers, ValueRulesHoldAtEveryPlaceOfALongValue) {
  // With words of eight bytes, 19 makes two full words and a tail of three, 8 makes one word
  // without a tail, and 5 is a tail alone.
  for (std::size_t len : {19u, 8u, 5u}) {
    for (std::size_t at = 0; at < len; ++at) {
      SCOPED_TRACE(testing::Message() << "length " << len << ", at " << at);
      auto with = [&](std::string_view piece) {
        // Writes the piece over the filler, so the length stays len: for length 5 and place 2,
        // 0x7F gives two letters, the bad byte and two letters.
        std::string v(len, 'a');
        return v.replace(at, piece.size(), piece);
      };
      for (std::string_view bad : {std::string_view("\0", 1), std::string_view("\x1f"), std::string_view("\x7f"),
                                   std::string_view("\n")}) {
        auto r = HeaderValue::from_text(with(bad));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), HttpError::Kind::InvalidHeaderValue);
      }
      EXPECT_TRUE(HeaderValue::from_text(with("\t")));
      // The two bytes of this character need two places; at the last one the replacement would
      // make the value longer than len.
      if (at + 1 < len) {
        EXPECT_TRUE(HeaderValue::from_text(with("\xc3\xa9")));
      }
      // 0xFF cannot occur in UTF-8, so the count of valid bytes before it equals its place.
      auto non_utf8 = HeaderValue::from_text(with("\xff"));
      ASSERT_FALSE(non_utf8);
      ASSERT_NE(non_utf8.error().non_utf8_header(), nullptr);
      EXPECT_EQ(non_utf8.error().non_utf8_header()->error().valid_up_to, at);
    }
  }
}

TEST(Headers, NameRulesReturnErrorsInsteadOfStopping) {
  struct Case {
    // The variant keeps the type of each name, because the same text x"quoted is accepted as a
    // view and refused as an owned string; std::visit passes append the type the case means.
    std::variant<std::string_view, std::string> name;
    bool ok;
  };
  const Case cases[] = {
      {std::string_view("x-ok"), true},
      {std::string_view("x\"quoted"), true},   // constant names allow '"'
      {std::string("x\"quoted"), false},       // owned names are tokens
      {std::string_view("X\"Quoted"), false},  // capitals: parsed as a token
      {std::string_view(""), false},
      {std::string_view("sp ace"), false},
      {std::string("my app"), false},
      {std::string("caf\xc3\xa9"), false},
      {std::string(65536, 'a'), false},
      {std::string(65535, 'a'), true},
  };
  for (const auto& c : cases) {
    Headers h;
    auto r = std::visit([&](const auto& n) { return h.append(n, std::string("v")); }, c.name);
    // The name is cut to 20 characters so that a failure in one of the very long cases stays
    // readable.
    EXPECT_EQ(r.has_value(), c.ok) << std::visit([](const auto& n) { return std::string(n).substr(0, 20); }, c.name);
    if (!c.ok) {
      EXPECT_EQ(r.error().kind(), HttpError::Kind::InvalidHeaderName);
      EXPECT_EQ(r.error().message(), "invalid header name");
    }
  }
}

TEST(Headers, NonUtf8ValuesAreRefused) {
  Headers h;
  // One good byte stands before 0xFF, so the index, counted from zero, is 1. The message shows the
  // bad byte as U+FFFD, which is ef bf bd in UTF-8.
  auto r = h.insert("x-app", std::string("f\xff"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), HttpError::Kind::NonUtf8Header);
  EXPECT_EQ(r.error().message(), "header `x-app=f\xef\xbf\xbd` contains non-UTF8 octet at index 1");

  // A lone 0xC3 opens a two-byte character that never ends, so the valid part stops at index 2. No
  // map is involved, hence no name to show.
  auto v = HeaderValue::from_text(std::string("ok\xc3"));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "header `<unknown>=ok\xef\xbf\xbd` contains non-UTF8 octet at index 2");
  EXPECT_EQ(v.error().source(), nullptr);
}

TEST(Headers, WireConversion) {
  // The copying and the consuming conversion agree.
  using Convert = std::expected<Headers, HttpError> (*)(HeaderFields);
  const Convert conversions[] = {
      [](HeaderFields f) {
        // Through a const reference nothing can be moved out of the fields, which keeps this case
        // to the copying conversion.
        const HeaderFields& kept = f;
        return Headers::try_from(kept);
      },
      [](HeaderFields f) { return Headers::try_from(std::move(f)); },
  };
  for (Convert convert : conversions) {
    // "X" and "x" are one name once lowered, so the third field joins the first: x, y, x, z comes
    // out as x, x, y, z.
    auto h = convert({{"X", "1"}, {"y", "2"}, {"x", "3"}, {"z", "caf\xc3\xa9\tau lait"}});
    ASSERT_TRUE(h);
    EXPECT_EQ(pairs(*h), (Pairs{{"x", "1"}, {"x", "3"}, {"y", "2"}, {"z", "caf\xc3\xa9\tau lait"}}));
    // The way back gives the grouped order and lowered names; the original field order is not
    // restored.
    EXPECT_EQ(h->to_fields(), (HeaderFields{{"x", "1"}, {"x", "3"}, {"y", "2"}, {"z", "caf\xc3\xa9\tau lait"}}));

    // The error names the header in lowered form although the field said "X", and its value()
    // keeps the raw bytes that the message replaces.
    auto bad = convert({{"x", "ok"}, {"X", "f\xff"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "header `x=f\xef\xbf\xbd` contains non-UTF8 octet at index 1");
    ASSERT_NE(bad.error().non_utf8_header(), nullptr);
    EXPECT_EQ(bad.error().non_utf8_header()->value(), "f\xff");
    EXPECT_EQ(bad.error().non_utf8_header()->name(), "x");
    EXPECT_EQ(bad.error().non_utf8_header()->error().valid_up_to, 1u);
    EXPECT_EQ(base::debug_string(bad.error()),
              "HttpError { kind: NonUtf8Header(NonUtf8Header { error: Utf8Error { valid_up_to: 1, error_len: Some(1) }, "
              "value: b\"f\\xff\", name: Some(\"x\") }), source: None }");

    EXPECT_EQ(convert({{"bad name", "1"}}).error().kind(), HttpError::Kind::InvalidHeaderName);
    EXPECT_EQ(convert({{"", "1"}}).error().kind(), HttpError::Kind::InvalidHeaderName);
    EXPECT_EQ(convert({{"x", "a\r\nb"}}).error().kind(), HttpError::Kind::InvalidHeaderValue);
    EXPECT_EQ(convert({{"x", "a\x7f"}}).error().kind(), HttpError::Kind::InvalidHeaderValue);
    // A forbidden byte is found before a fault of UTF-8 that comes first.
    EXPECT_EQ(convert({{"x", "\xff\x01"}}).error().kind(), HttpError::Kind::InvalidHeaderValue);
  }
}

TEST(Headers, DebugFormHidesSensitiveValues) {
  Headers h;
  ASSERT_TRUE(h.insert("content-type", std::string("text/plain")));
  // This value, the cookie and the x-orv-security-token value are hidden without being marked by
  // the test; the name is enough.
  ASSERT_TRUE(h.insert("Authorization", std::string("Bearer abc")));
  ASSERT_TRUE(h.insert("cookie", std::string("c1")));
  ASSERT_TRUE(h.insert("x-orv-security-token", std::string("tok")));
  auto marked = HeaderValue::from_text(std::string("secret"));
  ASSERT_TRUE(marked);
  // The mark travels with the value, so it hides the text under an ordinary name too.
  marked->set_sensitive(true);
  ASSERT_TRUE(h.insert("x-custom", std::move(*marked)));
  EXPECT_EQ(base::debug_string(h),
            "Headers { headers: {\"content-type\": \"text/plain\", \"authorization\": Sensitive, \"cookie\": Sensitive, "
            "\"x-orv-security-token\": Sensitive, \"x-custom\": Sensitive} }");
  // Hiding concerns the debug form only; get still returns the text.
  EXPECT_EQ(h.get("x-custom"), "secret");

  // Errors keep to the same rule: the value is replaced in the message, while the index still
  // counts the eight bytes of "session=".
  auto bad = Headers::try_from({{"set-cookie", "session=\xff"}});
  EXPECT_EQ(bad.error().message(), "header `set-cookie=Sensitive` contains non-UTF8 octet at index 8");
  EXPECT_EQ(base::debug_string(bad.error()).find("session"), std::string::npos);
}

TEST(HttpError, TextsAndDebugForms) {
  struct Case {
    HttpError error;
    std::string_view text;
    std::string_view kind;
    bool has_source;
  };
  const Case cases[] = {
      {HttpError::invalid_extensions(),
       "Extensions were provided during initialization. This prevents the request format from being converted.",
       "InvalidExtensions", false},
      {HttpError::invalid_header_name(base::BoxError::msg("e")), "invalid header name", "InvalidHeaderName", true},
      {HttpError::invalid_header_value(base::BoxError::msg("e")), "invalid header value", "InvalidHeaderValue", true},
      {HttpError::invalid_status_code(), "invalid HTTP status code", "InvalidStatusCode", false},
      {HttpError::invalid_uri(base::BoxError::msg("e")), "endpoint is not a valid URI", "InvalidUri", true},
      {HttpError::invalid_uri_parts(base::BoxError::msg("e")), "endpoint parts are not valid", "InvalidUriParts", true},
      {HttpError::missing_authority(), "endpoint must contain authority", "MissingAuthority", false},
      {HttpError::missing_scheme(), "endpoint must contain scheme", "MissingScheme", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    // The has_source column drives both this check and the end of the expected debug text below.
    EXPECT_EQ(c.error.source() != nullptr, c.has_source) << c.kind;
    EXPECT_EQ(base::debug_string(c.error),
              std::string("HttpError { kind: ") + std::string(c.kind) +
                  (c.has_source ? ", source: Some(Error(\"e\")) }" : ", source: None }"));
  }
  // Compares only the message, the separator and the cause, 29 characters together, and leaves
  // open what the formatter adds after them.
  EXPECT_EQ(base::DisplayErrorContext(HttpError::invalid_header_name(base::BoxError::msg("bad char"))).substr(0, 29),
            "invalid header name: bad char");
}

}  // namespace
}  // namespace nxr_trelk_runtime_api::http
