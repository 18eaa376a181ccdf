// Numbers from hexadecimal and decimal text and as DER INTEGERs: the parsers' counts and
// errors, round trips against python3's texts, DER against the openssl command, and mutated
// inputs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/bn_oracle.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/vectors.hpp"

namespace {

using namespace tessil;
using tessil_test::bn_hex;
using tessil_test::Bytes;
using tessil_test::ErrorsAre;
using tessil_test::make;
using tessil_test::Num;
using tessil_test::to_hex;
using tessil_test::value_hex;
using tessil_test::words_of;

using BnText = tessil_test::CleanErrorQueue;
using BnDer = tessil_test::CleanErrorQueue;


// Parses into a number made here; the value (or "none") and the count.
struct Parsed {
  // The parser's return value: for BN_hex2bn and BN_dec2bn the characters consumed, minus
  // included; for BN_asc2bn only 1 or 0.
  int count;
  std::string value;
  // Words in use after parsing, or -1 when the parser made no number.
  int width;
};
Parsed parse(int (*fn)(BIGNUM**, const char*), const char* text) {
  // Starting from null makes the parser allocate. It stays null on failure, which gives "none" and
  // -1 below.
  BIGNUM* bn = nullptr;
  const int count = fn(&bn, text);
  Parsed p{count, bn == nullptr ? "none" : value_hex(bn), bn == nullptr ? -1 : bn->width};
  BN_free(bn);
  return p;
}

// The rows sit on the edges of the digit groups: 16 hexadecimal digits fill one word, so a 17th
// needs a second, and decimal text is taken 19 digits at a time, so 19 and 20 digits differ in
// their first group. In "-00000000000000000000abc" the 23 digits fill two words, of which trimming
// leaves one, while the count of 24 still includes the minus and the zeros.
TEST_F(BnText, ParserRows) {
  const struct {
    bool hex;
    const char* text;
    int count;
    const char* value;
    int width;
  } rows[] = {
      {true, "-0", 2, "0", 0},
      {true, "12xyz", 2, "12", 1},
      {true, "fF", 2, "ff", 1},
      {true, "-00000000000000000000abc", 24, "-abc", 1},
      {true, "1" "0000000000000000", 17, "10000000000000000", 2},
      {true, "123456789abcdef0123456789abcdef01", 33, "123456789abcdef0123456789abcdef01", 3},
      {false, "18446744073709551616", 20, "10000000000000000", 2},
      {false, "-12 34", 3, "-c", 1},
      {false, "0009", 4, "9", 1},
      {false, "10000000000000000000", 20, "8ac7230489e80000", 1},
      {false, "1234567890123456789", 19, "112210f47de98115", 1},
      {false, "ab", 0, "none", -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const Parsed p = parse(row.hex ? BN_hex2bn : BN_dec2bn, row.text);
    EXPECT_EQ(p.count, row.count);
    EXPECT_EQ(p.value, row.value);
    EXPECT_EQ(p.width, row.width);
    // A null outp only counts.
    EXPECT_EQ((row.hex ? BN_hex2bn : BN_dec2bn)(nullptr, row.text), row.count);
    ERR_clear_error();
  }
  // The top word of 17 hexadecimal digits holds the first digit.
  BIGNUM* bn = nullptr;
  // The last 16 digits go to word 0, which leaves the leading a for word 1.
  ASSERT_EQ(BN_hex2bn(&bn, "abcdef0123456789a"), 17);
  EXPECT_EQ(words_of(bn), (std::vector<BN_ULONG>{0xbcdef0123456789a, 0xa}));
  // A caller's number is reused (set to zero first).
  BIGNUM* const kept = bn;
  // The number held two words before this call, so a value of -5 also shows that the old contents
  // were cleared.
  ASSERT_EQ(BN_dec2bn(&bn, "-5"), 2);
  EXPECT_EQ(bn, kept);
  EXPECT_EQ(value_hex(bn), "-5");
  // Errors: a lone minus (3, 119); empty and null texts silently 0; the caller's number is
  // then left set to zero and its pointer unchanged.
  EXPECT_EQ(BN_hex2bn(&bn, "-"), 0);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_INVALID_INPUT});
  EXPECT_EQ(BN_dec2bn(&bn, "-x"), 0);
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_INVALID_INPUT});
  EXPECT_EQ(BN_hex2bn(&bn, ""), 0);
  EXPECT_EQ(BN_dec2bn(&bn, nullptr), 0);
  EXPECT_TRUE(ErrorsAre({}));
  EXPECT_EQ(bn, kept);
  BN_free(bn);

  // BN_asc2bn returns 1, not a count.
  const struct {
    const char* text;
    int ret;
    const char* value;
  } asc[] = {
      {"-0x1F", 1, "-1f"}, {"0X10", 1, "10"}, {"-15z", 1, "-f"}, {"0", 1, "0"},
      {"-0", 1, "0"},      {"0x", 0, "none"}, {"x", 0, "none"},
  };
  // "-15z" has no prefix, so it is read as decimal 15, hexadecimal f, and the z after the digits
  // is ignored. "0x" and "x" fail on different paths: the first hands an empty text to BN_hex2bn,
  // the second a text without digits to BN_dec2bn.
  for (const auto& row : asc) {
    SCOPED_TRACE(row.text);
    const Parsed p = parse(BN_asc2bn, row.text);
    EXPECT_EQ(p.count, row.ret);
    EXPECT_EQ(p.value, row.value);
  }
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_INVALID_INPUT});  // "x" only: "0x" is an empty text
}

// Random values up to 10,000 bits from python3's hexadecimal and decimal texts.
TEST_F(BnText, RoundTripsAgreeWithPythonTexts) {
  std::mt19937_64 rng(tessil_test::test_seed());
  std::vector<Num> values;
  tessil_test::BigIntOracle oracle;
  // The first ten values are near the top size. The others have 0 to 39 words, so zero can occur
  // too.
  for (int i = 0; i < 150; i++) {
    const size_t words = i < 10 ? 157 : rng() % 40;  // 157 words: 10,048 bits
    std::vector<BN_ULONG> w(words);
    // One word in five is all ones, which gives long carries. The others are shifted by 0 to 63
    // bits so that their lengths vary.
    for (auto& x : w) x = rng() % 5 == 0 ? BN_MASK2 : rng() >> (rng() % 64);
    // 156 full words are 9,984 bits, and the 16 bits left in the top word bring the total to
    // 10,000 at most.
    if (i < 10 && words > 0) w.back() >>= 48;  // just under 10,000 bits
    values.push_back(make(w, rng() % 2 == 0));
    oracle.ask("text", {bn_hex(values.back().get())});
  }
  const std::vector<std::string> answers = oracle.answers();
  ASSERT_EQ(answers.size(), values.size());
  for (size_t i = 0; i < values.size(); i++) {
    const std::string& line = answers[i];
    // An answer line is the hexadecimal text, one space and the decimal text, each with its own
    // minus if there is one.
    const std::string hex = line.substr(0, line.find(' '));
    const std::string dec = line.substr(line.find(' ') + 1);
    SCOPED_TRACE(hex);
    using Parser = int (*)(BIGNUM**, const char*);
    for (const auto& [fn, text] : {std::pair<Parser, std::string>{BN_hex2bn, hex},
                                   std::pair<Parser, std::string>{BN_dec2bn, dec}}) {
      BIGNUM* bn = nullptr;
      // The count must equal the text's length, so the sign and each digit were consumed.
      ASSERT_EQ(fn(&bn, text.c_str()), static_cast<int>(text.size()));
      EXPECT_EQ(BN_cmp(bn, values[i].get()), 0) << text.substr(0, 40);
      EXPECT_EQ(bn->width, bn_minimal_width(bn));
      BN_free(bn);
    }
    // And through the prefixed form.
    BIGNUM* bn = nullptr;
    // BN_asc2bn looks for 0x after the minus, so the sign has to come ahead of the prefix.
    const std::string prefixed = (hex[0] == '-' ? "-0x" + hex.substr(1) : "0x" + hex);
    ASSERT_EQ(BN_asc2bn(&bn, prefixed.c_str()), 1);
    EXPECT_EQ(BN_cmp(bn, values[i].get()), 0);
    BN_free(bn);
  }
}

// The DER encoding of bn, or no bytes when encoding fails. A successful encoding of a number has
// at least three octets, so empty is unambiguous.
Bytes marshal(const BIGNUM* bn) {
  CBB cbb;
  EXPECT_EQ(CBB_init(&cbb, 0), 1);
  uint8_t* data = nullptr;
  size_t len = 0;
  // CBB_finish runs only after a successful marshal. On either failure the builder still owns its
  // buffer, so it is cleaned up here.
  if (!BN_marshal_asn1(&cbb, bn) || !CBB_finish(&cbb, &data, &len)) {
    CBB_cleanup(&cbb);
    return {};
  }
  Bytes out(data, data + len);
  // CBB_finish handed the block over, and the bytes have been copied out by now.
  TESSIL_free(data);
  return out;
}

// A bit length divisible by 8 means the top bit of the first octet is set, and that calls for a 00
// in front: 0x80 has 8 bits and becomes 00 80, while 0x7F has 7 and 0x0100 has 9 and neither gets
// one. Zero has 0 bits, so the same rule supplies its single 00 octet, also when it is held in two
// zero words.
TEST_F(BnDer, IntegerRows) {
  const struct {
    std::vector<BN_ULONG> w;
    const char* der;
  } out_rows[] = {
      {{0x80}, "02020080"},
      {{0x7F}, "02017f"},
      {{}, "020100"},
      {{0, 0}, "020100"},
      {{0xFF00}, "020300ff00"},
      {{0x0100}, "02020100"},
      {{0, 1}, "0209010000000000000000"},
  };
  for (const auto& row : out_rows) {
    const Num n = make(row.w);
    EXPECT_EQ(to_hex(marshal(n.get())), row.der);
  }
  const Num neg = make({5}, true);
  EXPECT_TRUE(marshal(neg.get()).empty());
  EXPECT_ERRORS({ERR_LIB_BN, BN_R_NEGATIVE_NUMBER});
  // A fixed builder with no room: the encoding fails.
  uint8_t small[2];
  CBB fixed;
  ASSERT_EQ(CBB_init_fixed(&fixed, small, sizeof small), 1);
  // The encoding 02 02 01 02 takes four octets, and the buffer has two. The builder's own error is
  // queued first, then the one BN_marshal_asn1 adds.
  const Num big = make({0x0102});
  EXPECT_EQ(BN_marshal_asn1(&fixed, big.get()), 0);
  EXPECT_ERRORS({ERR_LIB_CRYPTO, 69}, {ERR_LIB_BN, BN_R_ENCODE_ERROR});
  CBB_cleanup(&fixed);

  const struct {
    const char* der;
    // On rows with 0 here, only the reason is compared; value, width and left are not looked at.
    int ok;
    int reason;
    const char* value;
    // The parsed width follows the octets read and is not trimmed: the one octet of "020100" gives
    // width 1, whereas zero from text has width 0.
    int width;
    // Octets that must remain after the element: in "02017f0500" the trailing 05 00 is left for
    // the next read.
    size_t left;
  } in_rows[] = {
      {"020100", 1, 0, "0", 1, 0},
      {"02020080", 1, 0, "80", 1, 0},
      {"02017f0500", 1, 0, "7f", 1, 2},
      {"0209010000000000000000", 1, 0, "10000000000000000", 2, 0},
      {"0202007f", 0, BN_R_BAD_ENCODING, "", 0, 0},
      {"020180", 0, BN_R_NEGATIVE_NUMBER, "", 0, 0},
      {"0200", 0, BN_R_BAD_ENCODING, "", 0, 0},
      {"03020080", 0, BN_R_BAD_ENCODING, "", 0, 0},
      {"020201", 0, BN_R_BAD_ENCODING, "", 0, 0},
      {"", 0, BN_R_BAD_ENCODING, "", 0, 0},
      {"0202ff80", 0, BN_R_BAD_ENCODING, "", 0, 0},
      {"0202ff7f", 0, BN_R_NEGATIVE_NUMBER, "", 0, 0},
  };
  // Form is checked before sign. ff80 repeats the sign bit in a needless octet and so is a bad
  // encoding, while ff7f is minimal, -129, and is refused as negative.
  for (const auto& row : in_rows) {
    SCOPED_TRACE(row.der);
    const Bytes der = tessil_test::from_hex(row.der);
    CBS cbs;
    CBS_init(&cbs, der.data(), der.size());
    const Num r(BN_new());
    EXPECT_EQ(BN_parse_asn1_unsigned(&cbs, r.get()), row.ok);
    if (row.ok) {
      EXPECT_EQ(value_hex(r.get()), row.value);
      EXPECT_EQ(r->width, row.width);
      EXPECT_EQ(CBS_len(&cbs), row.left);
      EXPECT_TRUE(ErrorsAre({}));
    } else {
      EXPECT_ERRORS({ERR_LIB_BN, row.reason});
    }
  }
}

// Random values through BN_marshal_asn1 equal what `openssl asn1parse -genstr` writes, and
// parse back.
TEST_F(BnDer, MarshalAgreesWithTheOpensslCommand) {
  std::mt19937_64 rng(tessil_test::test_seed());
  for (int i = 0; i < 16; i++) {
    std::vector<BN_ULONG> w(rng() % 6);
    for (auto& x : w) x = rng() >> (rng() % 64);
    // The first two rounds are fixed so that a value needing the extra 00 octet and zero are
    // covered under any seed.
    if (i == 0) w = {0x80};
    if (i == 1) w = {};
    const Num n = make(w);
    const std::string hex = value_hex(n.get());
    SCOPED_TRACE(hex);
    const Bytes want = tessil_test::openssl_cli({"asn1parse", "-noout", "-genstr", "INTEGER:0x" + hex}, {});
    const Bytes got = marshal(n.get());
    EXPECT_EQ(to_hex(got), to_hex(want));
    CBS cbs;
    CBS_init(&cbs, got.data(), got.size());
    const Num back(BN_new());
    ASSERT_EQ(BN_parse_asn1_unsigned(&cbs, back.get()), 1);
    EXPECT_EQ(BN_cmp(back.get(), n.get()), 0);
    // The reader must end exactly where the element does.
    EXPECT_EQ(CBS_len(&cbs), 0u);
  }
}

// Seeded mutants of valid texts and DER through the three parsers: nothing crashes (the asan
// preset checks reads), and every accepted DER INTEGER re-marshals to the same bytes.
TEST_F(BnDer, MutatedInputsAreParsedSafely) {
  std::mt19937_64 rng(tessil_test::test_seed());
  const std::vector<std::string> texts = {"-0", "12", "-1234567890abcdefABCDEF0123456789",
                                          "18446744073709551616", "0x1F", "-0X00ff", "7"};
  const std::vector<Bytes> ders = {
      tessil_test::from_hex("020100"), tessil_test::from_hex("02020080"),
      tessil_test::from_hex("0209010000000000000000"),
      tessil_test::from_hex("02117f0102030405060708090a0b0c0d0e0f10")};
  const std::string alphabet = "-0123456789abcdefABCDEFxX \t";
  // One number serves all rounds. The text parsers write into a number they are given and leave
  // the pointer as it is, so the single BN_free at the end is enough.
  BIGNUM* bn = BN_new();
  ASSERT_NE(bn, nullptr);
  for (int i = 0; i < 100000; i++) {
    if (i % 2 == 0) {
      std::string t = texts[rng() % texts.size()];
      // k starts at 0 to 3 and runs down to 0, which makes one to four changes.
      for (int k = static_cast<int>(rng() % 4); k >= 0; k--) {
        // pos may equal the length, so an insertion can append; erasing and overwriting do nothing
        // there. The empty case avoids a modulo by zero.
        const size_t pos = t.empty() ? 0 : rng() % (t.size() + 1);
        switch (rng() % 3) {
          case 0: t.insert(pos, 1, alphabet[rng() % alphabet.size()]); break;
          case 1: if (pos < t.size()) t.erase(pos, 1); break;
          // The new byte can be 0, in which case c_str() gives the parsers a shorter text.
          default: if (pos < t.size()) t[pos] = static_cast<char>(rng() % 256); break;
        }
      }
      (void)BN_hex2bn(&bn, t.c_str());
      (void)BN_dec2bn(&bn, t.c_str());
      (void)BN_asc2bn(&bn, t.c_str());
    } else {
      Bytes d = ders[rng() % ders.size()];
      for (int k = static_cast<int>(rng() % 3); k >= 0; k--) {
        // An empty input can only grow, because the other two changes take a remainder by its
        // size.
        if (d.empty() || rng() % 4 == 0) {
          d.insert(d.begin() + static_cast<long>(d.empty() ? 0 : rng() % d.size()),
                   static_cast<uint8_t>(rng()));
        } else if (rng() % 5 == 0) {
          // This cuts the input to a strictly shorter length, possibly to nothing, so headers can
          // promise more than is there.
          d.resize(rng() % d.size());
        } else {
          d[rng() % d.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        }
      }
      // An exact-size copy, so that asan sees any read past the input.
      std::vector<uint8_t> exact(d.begin(), d.end());
      CBS cbs;
      CBS_init(&cbs, exact.data(), exact.size());
      // The length before minus the length after is the size of the accepted element. Only that
      // prefix is compared, since mutation can leave other bytes behind it.
      const size_t before = CBS_len(&cbs);
      if (BN_parse_asn1_unsigned(&cbs, bn)) {
        const Bytes again = marshal(bn);
        ASSERT_EQ(to_hex(again), to_hex(Bytes(exact.begin(), exact.begin() + static_cast<long>(before - CBS_len(&cbs)))));
      }
    }
    // Most rounds may queue errors, and clearing them here keeps them from piling up across
    // 100,000 rounds.
    ERR_clear_error();
  }
  BN_free(bn);
}

}  // namespace
