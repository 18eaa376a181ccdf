/*
 * Checks the text and value conversions of the primitive types against literal expectations, at
 * the edges where a result changes form or a conversion starts to fail. Numbers go out through the
 * encoder and come back through the parser, and Number sits between them with its narrowing
 * conversions and error texts. Further tests cover nested documents, the checksum setting names
 * and a string type that shares its bytes. The tests keep no common state, so they can run in any
 * order.
 */
#include "nxr_trelk_types/primitive.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "nxr_trelk_types/checksum_config.hpp"
#include "nxr_trelk_types/str_bytes.hpp"

namespace nxr_trelk_types {
namespace {

using primitive::Encoder;

// Taking v by its own type matters: a float must reach Encoder as a float, since 0.1f widened to
// double would no longer have 0.1 as its shortest text. The result is copied into an owning string
// while e is still alive.
std::string enc(auto v) {
  Encoder e(v);
  return std::string(e.encode());
}

TEST(Encoder, FloatLayout) {
  struct Case {
    double v;
    std::string_view text;
  };
  // Whole values keep a trailing ".0". The exponent form starts at 1e16 going up (1e15 is still
  // written out) and at 1e-6 going down (0.00001 is still written out). Negative zero keeps its
  // sign.
  const Case doubles[] = {
      {0.1, "0.1"},
      {100.0, "100.0"},
      {123.0, "123.0"},
      {1.5, "1.5"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e-7, "1.5e-7"},
      {0.001, "0.001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e21, "1e21"},
      {-2.5, "-2.5"},
      {123456.789, "123456.789"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  // Comparing texts rather than numbers lets the NaN row pass and tells -0.0 from 0.0, which
  // compare equal as doubles.
  for (const auto& c : doubles) EXPECT_EQ(enc(c.v), c.text) << c.text;
  struct FCase {
    float v;
    std::string_view text;
  };
  // Floats change form at other points than doubles: 1e13f already takes an exponent, while
  // 0.000001f is still written out.
  const FCase floats[] = {
      {0.1f, "0.1"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {0.000001f, "0.000001"},
      {1e-7f, "1e-7"},
      {-0.0f, "-0.0"},
      {16777216.0f, "16777216.0"},
      {std::numeric_limits<float>::infinity(), "Infinity"},
  };
  for (const auto& c : floats) EXPECT_EQ(enc(c.v), c.text) << c.text;
}

TEST(Encoder, IntegersBooleansAndNumbers) {
  EXPECT_EQ(enc(true), "true");
  EXPECT_EQ(enc(false), "false");
  EXPECT_EQ(enc(std::int8_t{-128}), "-128");
  EXPECT_EQ(enc(std::int32_t{42}), "42");
  // The lowest 64-bit value has no positive counterpart in its type, so it would break an encoder
  // that negates first and then writes digits.
  EXPECT_EQ(enc(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(enc(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(enc(Number::pos_int(7)), "7");
  EXPECT_EQ(enc(Number::neg_int(-7)), "-7");
  // A float that happens to be whole stays recognisable as a float: 7.0, not 7.
  EXPECT_EQ(enc(Number::float_(7.0)), "7.0");
}

// Narrowing succeeds only when the value survives exactly. Comparing the returned expected with a
// plain number also checks that it holds a value.
TEST(Number, Conversions) {
  EXPECT_EQ(Number::float_(3600.0).to_i32(), 3600);
  auto lossy = Number::float_(3600.5).to_i32();
  ASSERT_FALSE(lossy);
  EXPECT_EQ(lossy.error().message(), "cannot convert floating point number 3600.5 into an integer");
  EXPECT_EQ(lossy.error().source(), nullptr);
  EXPECT_EQ(base::debug_string(lossy.error()), "TryFromNumberError { kind: FloatToIntegerLossyConversion(3600.5) }");
  // 2147483648 is one above the 32-bit maximum. Unlike the lossy float above, this range failure
  // carries a source error.
  auto big = Number::pos_int(2147483648).to_i32();
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "integer too large");
  ASSERT_NE(big.error().source(), nullptr);
  // The negative limit is one further from zero than the positive one: -2147483648 fits, the next
  // lower value does not.
  EXPECT_EQ(Number::neg_int(-2147483648LL).to_i32(), -2147483648LL);
  EXPECT_FALSE(Number::neg_int(-2147483649LL).to_i32());
  EXPECT_FALSE(Number::pos_int(9223372036854775808ULL).to_i64());
  EXPECT_EQ(Number::pos_int(9223372036854775807ULL).to_i64(), 9223372036854775807LL);
  EXPECT_EQ(Number::neg_int(-5).to_i64(), -5);
  // 1.5 has a fraction, NaN and infinity have no integer value, and 3e9 is whole but above
  // 2147483647; the 64-bit conversion below accepts that same 3e9.
  for (double bad : {1.5, std::nan(""), std::numeric_limits<double>::infinity(), 3e9}) {
    EXPECT_FALSE(Number::float_(bad).to_i32()) << bad;
  }
  EXPECT_EQ(Number::float_(3e9).to_i64(), 3'000'000'000LL);
  EXPECT_FALSE(Number::float_(1e19).to_i64());
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; it lies halfway between two doubles
  // and rounds to the even one, 2^53.
  EXPECT_EQ(Number::pos_int(9007199254740993ULL).to_f64_lossy(), 9007199254740992.0);
  EXPECT_EQ(Number::neg_int(-3).to_f64_lossy(), -3.0);

  // These errors are built directly to check their wording alone. The 64-bit integer messages
  // carry a type suffix, and 3.5e38 is written out in full without an exponent.
  EXPECT_EQ(TryFromNumberError(TryFromNumberError::U64ToFloatLossyConversion{18446744073709551615ULL}).message(),
            "cannot convert 18446744073709551615u64 into a floating point type without precision loss");
  EXPECT_EQ(TryFromNumberError(TryFromNumberError::I64ToFloatLossyConversion{-5}).message(),
            "cannot convert -5i64 into a floating point type without precision loss");
  EXPECT_EQ(TryFromNumberError(TryFromNumberError::F64ToF32LossyConversion{3.5e38}).message(),
            "will not attempt to convert 350000000000000000000000000000000000000f64 into a f32");
  EXPECT_EQ(TryFromNumberError(TryFromNumberError::NegativeToUnsignedLossyConversion{-1}).message(),
            "cannot convert negative integer -1 into an unsigned integer type");
  EXPECT_EQ(base::debug_string(Number::pos_int(1)), "PosInt(1)");
  EXPECT_EQ(base::debug_string(Number::float_(1.5)), "Float(1.5)");
}

TEST(Document, AccessAndDebug) {
  Document d(Document::Object{{"authSchemes", Document(Document::Array{Document(Document::Object{
                                                  {"name", Document("nxr4")}, {"n", Document(Number::pos_int(1))}})})},
                              {"flag", Document(true)},
                              {"none", Document()}});
  ASSERT_NE(d.as_object(), nullptr);
  // Asking for the wrong kind yields null instead of failing, so callers test the pointer before
  // using it.
  EXPECT_EQ(d.as_string(), nullptr);
  const auto& schemes = *d.as_object()->at("authSchemes").as_array();
  EXPECT_EQ(*schemes[0].as_object()->at("name").as_string(), "nxr4");
  EXPECT_TRUE(d.as_object()->at("none").is_null());
  // The inner object is given as name, n but printed as n, name: the expected text follows key
  // order, not the order of insertion.
  EXPECT_EQ(base::debug_string(d),
            "Object({\"authSchemes\": Array([Object({\"n\": Number(PosInt(1)), \"name\": String(\"nxr4\")})]), "
            "\"flag\": Bool(true), \"none\": Null})");
}

TEST(Parse, IntegersAndFloats) {
  using primitive::parse_trelk_primitive;
  EXPECT_EQ(parse_trelk_primitive<std::int32_t>("+5"), 5);
  EXPECT_EQ(parse_trelk_primitive<std::int32_t>("-2147483648"), -2147483648LL);
  // One past the maximum, no digits, a lone sign, a fraction, a space on either side, a doubled
  // sign and a hex prefix: the whole text must be a decimal integer.
  for (std::string_view bad : {"2147483648", "", "+", "-", "1.0", " 1", "1 ", "++1", "0x10"}) {
    auto r = parse_trelk_primitive<std::int32_t>(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().type(), "i32");
  }
  // NaN is unequal even to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(*parse_trelk_primitive<double>("NaN")));
  EXPECT_EQ(parse_trelk_primitive<double>("Infinity"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_trelk_primitive<double>("-Infinity"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_trelk_primitive<double>("+1.5e3"), 1500.0);
  // Out-of-range magnitudes are not errors: too large becomes infinity with its sign kept, too
  // small becomes zero, also when the digits begin with zeros.
  EXPECT_EQ(parse_trelk_primitive<double>("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_trelk_primitive<double>("-1e400"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse_trelk_primitive<double>("1e-400"), 0.0);
  EXPECT_EQ(parse_trelk_primitive<double>("0.0000001e-400"), 0.0);
  for (std::string_view bad : {"", "abc", "1.5x", "--1", "+-1"}) {
    auto r = parse_trelk_primitive<double>(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().type(), "f64");
  }
}

TEST(ChecksumConfig, WholeNamesInAnyCase) {
  using namespace checksum_config;
  EXPECT_EQ(parse_request_checksum_calculation("WHEN_SUPPORTED"), RequestChecksumCalculation::WhenSupported);
  EXPECT_EQ(parse_request_checksum_calculation("When_Required"), RequestChecksumCalculation::WhenRequired);
  EXPECT_EQ(parse_response_checksum_validation("when_supported"), ResponseChecksumValidation::WhenSupported);
  // Case is ignored but nothing else is: a space for the underscore, a trailing space, a missing
  // letter and an extra letter are each refused.
  for (std::string_view bad : {"when supported", "when_supported ", "when_require", "", "when_requiredx"}) {
    EXPECT_FALSE(parse_request_checksum_calculation(bad)) << bad;
    EXPECT_FALSE(parse_response_checksum_validation(bad)) << bad;
  }
  EXPECT_EQ(parse_request_checksum_calculation("x").error().message(),
            "unknown request_checksum_calculation value \"x\", please pass a known name (\"when_supported\", "
            "\"when_required\")");
  EXPECT_EQ(parse_response_checksum_validation("y").error().message(),
            "unknown response_checksum_validation value \"y\", please pass a known name (\"when_supported\", "
            "\"when_required\")");
}

TEST(StrBytes, SharesItsBufferAndRefusesNonUtf8) {
  // The bytes c3 a9 form one two-byte UTF-8 character, so valid non-ASCII text is accepted.
  auto s = str_bytes::StrBytes::try_from(base::Bytes(std::string("caf\xc3\xa9 au lait, long enough to be heap")));
  ASSERT_TRUE(s);
  auto copy = *s;
  // Equal data pointers prove that the copy shares the bytes instead of duplicating them.
  EXPECT_EQ(copy.as_bytes().data(), s->as_bytes().data());
  // The byte ff never occurs in UTF-8.
  EXPECT_FALSE(str_bytes::StrBytes::try_from(base::Bytes(std::string("\xff"))));
  EXPECT_EQ(base::debug_string(str_bytes::StrBytes::from_static("hi")), "StrBytes { bytes: b\"hi\" }");
}

}  // namespace
}  // namespace nxr_trelk_types
