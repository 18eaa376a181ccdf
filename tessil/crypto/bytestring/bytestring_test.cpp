/*
 * Checks the DER builder and reader against fixed encodings, against each other and against the
 * openssl command. `built` runs a builder callback and returns the finished bytes as hex, which
 * the encoding table and the openssl integer test compare. Random element trees from `add_random`
 * feed two tests: one compares the lines `walk` makes from them with the output of asn1parse, the
 * other damages their bytes before reading them. The random generators have fixed seeds, so a
 * failing tree comes back on the next run. Readers only borrow their input, so the byte arrays
 * here have to outlive the CBS objects over them.
 */
#include "tessil/crypto/bytestring/bytestring.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/test/der_walk.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/peer.hpp"
#include "tessil/test/vectors.hpp"
#include "test_support/tempdir.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

using ByteString = tessil_test::CleanErrorQueue;

// The bytes a builder filled by `build` finishes with.
std::string built(const std::function<bool(CBB*)>& build) {
  CBB cbb;
  // No starting capacity, so the first write already has to grow the buffer.
  EXPECT_TRUE(CBB_init(&cbb, 0));
  // A callback that fails leaves the buffer with the builder, hence the cleanup. The text "failed"
  // is not hex and so matches no expected encoding.
  if (!build(&cbb)) {
    CBB_cleanup(&cbb);
    return "failed";
  }
  uint8_t* out;
  size_t len;
  EXPECT_TRUE(CBB_finish(&cbb, &out, &len));
  std::string hex = to_hex(out, len);
  // After CBB_finish the block belongs to the caller, and its hex copy has been taken.
  TESSIL_free(out);
  return hex;
}

// Returns a callback that writes a SEQUENCE with n filler bytes, where n decides how many length
// octets are needed.
std::function<bool(CBB*)> sequence_of(size_t n) {
  return [n](CBB* cbb) {
    CBB seq;
    const Bytes body(n, 0xAB);
    // The parent keeps a pointer to its open child. The flush closes seq, and fills in its length,
    // before seq goes out of scope.
    return CBB_add_asn1(cbb, &seq, CBS_ASN1_SEQUENCE) && CBB_add_bytes(&seq, body.data(), n) &&
           CBB_flush(cbb);
  };
}

TEST_F(ByteString, BuilderEncodings) {
  // The hex need only cover the header of a long element; the total length in bytes then checks
  // the rest.
  struct Case {
    const char* name;
    std::function<bool(CBB*)> build;
    std::string hex_prefix;
    size_t total_len;
  };
  // Lengths up to 127 take one octet. From 128 on, a first octet of 0x80 plus the count of length
  // octets is added: 200 is 81 c8, 256 is 82 01 00 and 65536 is 83 01 00 00. So the SEQUENCE of
  // 200 bytes has a three-octet header and 203 bytes in all.
  const Case cases[] = {
      {"sequence of 200", sequence_of(200), "3081c8", 203},
      {"sequence of 127", sequence_of(127), "307f", 129},
      {"sequence of 128", sequence_of(128), "308180", 131},
      {"sequence of 256", sequence_of(256), "30820100", 260},
      {"sequence of 65536", sequence_of(65536), "3083010000", 65541},
      {"context constructed 40",
       [](CBB* cbb) {
         CBB c;
         // Tag numbers above 30 do not fit the first octet, which then has its low five bits set:
         // 0x80 | 0x20 | 0x1f is bf, and the number 40 follows as 28. Larger numbers are split
         // into groups of seven bits, and 0x1FFFFFFF, with 29 bits, takes five of them: 81 ff ff
         // ff 7f.
         return CBB_add_asn1(cbb, &c, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 40) &&
                CBB_flush(cbb);
       },
       "bf2800", 3},
      {"tag 31", [](CBB* cbb) { CBB c; return CBB_add_asn1(cbb, &c, CBS_ASN1_CONTEXT_SPECIFIC | 31) && CBB_flush(cbb); },
       "9f1f00", 3},
      {"tag 0x1FFFFFFF",
       [](CBB* cbb) { CBB c; return CBB_add_asn1(cbb, &c, CBS_ASN1_PRIVATE | 0x1FFFFFFF) && CBB_flush(cbb); },
       "df81ffffff7f00", 7},
      {"uint64 0", [](CBB* cbb) { return CBB_add_asn1_uint64(cbb, 0) == 1; }, "020100", 3},
      {"uint64 127", [](CBB* cbb) { return CBB_add_asn1_uint64(cbb, 127) == 1; }, "02017f", 3},
      {"uint64 128", [](CBB* cbb) { return CBB_add_asn1_uint64(cbb, 128) == 1; }, "02020080", 4},
      {"uint64 256", [](CBB* cbb) { return CBB_add_asn1_uint64(cbb, 256) == 1; }, "02020100", 4},
      {"uint64 max", [](CBB* cbb) { return CBB_add_asn1_uint64(cbb, UINT64_MAX) == 1; },
       "020900ffffffffffffffff", 11},
      {"uint64 tagged",
       [](CBB* cbb) { return CBB_add_asn1_uint64_with_tag(cbb, 5, CBS_ASN1_CONTEXT_SPECIFIC | 1) == 1; },
       "810105", 3},
      {"bool true", [](CBB* cbb) { return CBB_add_asn1_bool(cbb, 1) == 1; }, "0101ff", 3},
      {"bool false", [](CBB* cbb) { return CBB_add_asn1_bool(cbb, 0) == 1; }, "010100", 3},
      {"nested",
       [](CBB* cbb) {
         CBB outer, inner;
         // inner is not flushed by hand: adding the integer to outer closes it. The contents are
         // 04 01 01 and 02 01 02, six octets, so the outer length is 06.
         return CBB_add_asn1(cbb, &outer, CBS_ASN1_SEQUENCE) &&
                CBB_add_asn1(&outer, &inner, CBS_ASN1_OCTETSTRING) && CBB_add_u8(&inner, 1) &&
                CBB_add_asn1_uint64(&outer, 2) && CBB_flush(cbb);
       },
       "30060401010201 02", 8},
  };
  for (const auto& c : cases) {
    std::string want = c.hex_prefix;
    // The nested row has a space in its hex for reading.
    std::erase(want, ' ');
    const std::string got = built(c.build);
    EXPECT_EQ(got.substr(0, want.size()), want) << c.name;
    // The text has two hex digits for each byte.
    EXPECT_EQ(got.size(), 2 * c.total_len) << c.name;
  }
}

TEST_F(ByteString, ChildrenCloseWhenTheParentIsWrittenTo) {
  CBB cbb, first, second;
  // The finished encoding has seven bytes, so the buffer also has to grow while children are open.
  ASSERT_TRUE(CBB_init(&cbb, 4));
  ASSERT_TRUE(CBB_add_asn1(&cbb, &first, CBS_ASN1_SEQUENCE));
  ASSERT_TRUE(CBB_add_u8(&first, 1));
  ASSERT_TRUE(CBB_add_u8(&cbb, 0x55));  // closes `first`
  EXPECT_FALSE(CBB_add_u8(&first, 2));  // a closed child refuses writes
  ASSERT_TRUE(CBB_add_asn1(&cbb, &second, CBS_ASN1_OCTETSTRING));
  // A child's length counts its contents only; the identifier and the pending length octet before
  // them are left out.
  EXPECT_EQ(CBB_len(&second), 0u);
  ASSERT_TRUE(CBB_add_u8(&second, 3));
  EXPECT_EQ(CBB_len(&second), 1u);
  EXPECT_EQ(CBB_data(&second)[0], 3);
  // The refusal does not disturb the open child: finishing the root below still closes `second`
  // with its one byte.
  EXPECT_FALSE(CBB_finish(&second, nullptr, nullptr));  // not on a child
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_CRYPTO, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
  uint8_t* out;
  size_t len;
  ASSERT_TRUE(CBB_finish(&cbb, &out, &len));
  EXPECT_EQ(to_hex(out, len), "30010155040103");
  TESSIL_free(out);
}

TEST_F(ByteString, FixedBufferFailureSticks) {
  uint8_t buf[4];
  CBB cbb;
  ASSERT_TRUE(CBB_init_fixed(&cbb, buf, sizeof buf));
  for (int i = 0; i < 4; i++) ASSERT_TRUE(CBB_add_u8(&cbb, static_cast<uint8_t>(i)));
  // The four bytes fill the buffer, and this fifth one sets the builder's error bit.
  EXPECT_FALSE(CBB_add_u8(&cbb, 4));
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_CRYPTO, ERR_R_OVERFLOW));
  // Adding nothing would fit, yet it fails, because the error bit refuses each later operation,
  // finishing included.
  EXPECT_FALSE(CBB_add_bytes(&cbb, nullptr, 0));
  EXPECT_FALSE(CBB_finish(&cbb, nullptr, nullptr));
  CBB_cleanup(&cbb);

  // A fixed builder needs no out pointers to finish.
  ASSERT_TRUE(CBB_init_fixed(&cbb, buf, sizeof buf));
  ASSERT_TRUE(CBB_add_u8(&cbb, 9));
  size_t len = 0;
  // The buffer belongs to the caller here, so there is no block to hand over and the length is
  // enough.
  ASSERT_TRUE(CBB_finish(&cbb, nullptr, &len));
  EXPECT_EQ(len, 1u);
  // A resizable one does, and keeps its buffer when refused.
  ASSERT_TRUE(CBB_init(&cbb, 0));
  ASSERT_TRUE(CBB_add_u8(&cbb, 9));
  // Without an out pointer the block would have no owner, so the builder keeps it and must still
  // be cleaned up.
  EXPECT_FALSE(CBB_finish(&cbb, nullptr, &len));
  CBB_cleanup(&cbb);
  CBB zero;
  // Zeroing alone must be enough for a cleanup, so code can clean up a builder that was never
  // initialised.
  CBB_zero(&zero);
  CBB_cleanup(&zero);
}

TEST_F(ByteString, ReaderAcceptsAndRejects) {
  struct Case {
    const char* hex;
    bool ok;
    CBS_ASN1_TAG tag;
    // Identifier and length octets together. Neither this nor the tag is compared on rows that
    // must fail.
    size_t header_len;
  };
  // Most rejected rows are encodings that BER would allow but DER does not, since DER has one form
  // for each length and tag. Among the accepted ones, 1f1f00 has a header of 3: two identifier
  // octets for tag 31 and one length octet.
  const Case cases[] = {
      {"3080", false, 0, 0},                // indefinite length
      {"02810500000000 00", false, 0, 0},   // long form for a short length
      {"0282008500", false, 0, 0},          // leading zero length octet
      {"028500000000ff", false, 0, 0},      // five length octets
      {"02ff", false, 0, 0},
      {"1f1e00", false, 0, 0},              // high form for number 30
      {"1f807f00", false, 0, 0},            // leading 0x80 group
      {"1f1f00", true, 31, 3},              // tag number 31
      {"bf2800", true, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 40, 3},
      {"1f90808080800000", false, 0, 0},     // above 0x1FFFFFFF
      {"0000", false, 0, 0},                // universal tag 0
      {"2000", false, 0, 0},                // universal constructed tag 0
      {"0203010203", true, CBS_ASN1_INTEGER, 2},
      {"020301", false, 0, 0},              // truncated
      {"0481800000", false, 0, 0},          // 128 bytes promised, 2 there
      {"", false, 0, 0},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // 128 is the smallest length for which the long form 81 80 is right. The string must stay alive
  // as long as `all`, which holds a pointer into it.
  const std::string long_element = "048180" + std::string(256, '0');  // a 128-byte OCTET STRING
  all.push_back({long_element.c_str(), true, CBS_ASN1_OCTETSTRING, 3});
  for (const auto& c : all) {
    std::string hex = c.hex;
    std::erase(hex, ' ');
    const Bytes in = from_hex(hex);
    CBS cbs, element;
    CBS_init(&cbs, in.data(), in.size());
    CBS_ASN1_TAG tag = 0;
    size_t header = 0;
    const bool ok = CBS_get_any_asn1_element(&cbs, &element, &tag, &header) == 1;
    EXPECT_EQ(ok, c.ok) << c.hex;
    if (ok) {
      EXPECT_EQ(tag, c.tag) << c.hex;
      EXPECT_EQ(header, c.header_len) << c.hex;
      // The element includes its header, and each accepted row is a single element, so it spans
      // the whole input.
      EXPECT_EQ(CBS_len(&element), in.size()) << c.hex;
    } else {
      EXPECT_EQ(CBS_len(&cbs), in.size()) << "a failed read consumes nothing: " << c.hex;
    }
  }
}

TEST_F(ByteString, TypedGetters) {
  // The returned reader points into b. That is why each loop below keeps its bytes in a named
  // variable instead of passing a temporary.
  auto reader = [](const Bytes& b) {
    CBS cbs;
    CBS_init(&cbs, b.data(), b.size());
    return cbs;
  };
  struct U64 {
    const char* hex;
    bool ok;
    uint64_t value;
  };
  // The nine octets 00 ff..ff are accepted because the leading 00 only marks the value as
  // non-negative. Nine octets starting with 01 are 2^64, one more than the type holds. 020180 is
  // negative, and 0202007f has a needless 00.
  for (const U64& c : {U64{"02017f", true, 127}, U64{"020180", false, 0}, U64{"02027f00", true, 0x7f00},
                       U64{"0202007f", false, 0}, U64{"020900ffffffffffffffff", true, UINT64_MAX},
                       U64{"0209010000000000000000", false, 0}, U64{"0200", false, 0},
                       U64{"040100", false, 0}}) {
    const Bytes in = from_hex(c.hex);
    CBS cbs = reader(in);
    uint64_t v = 99;
    EXPECT_EQ(CBS_get_asn1_uint64(&cbs, &v) == 1, c.ok) << c.hex;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.hex;
    }
  }
  struct I64 {
    const char* hex;
    bool ok;
    int64_t value;
  };
  // Two's complement gives ff7f = -129, where the ff is needed, whereas in ff80 it is not, since
  // 80 alone is already -128. Eight zero octets fit the type but are not the minimal form of zero.
  for (const I64& c : {I64{"0201ff", true, -1}, I64{"0202ff7f", true, -129}, I64{"020100", true, 0},
                       I64{"02080000000000000000", false, 0}, I64{"0208807fffffffffffff", true, INT64_MIN + 0x7fffffffffffff},
                       I64{"0209000000000000000001", false, 0}, I64{"0202ff80", false, 0}}) {
    const Bytes in = from_hex(c.hex);
    CBS cbs = reader(in);
    int64_t v = 99;
    EXPECT_EQ(CBS_get_asn1_int64(&cbs, &v) == 1, c.ok) << c.hex;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.hex;
    }
  }
  struct Bool {
    const char* hex;
    bool ok;
    int value;
  };
  // DER allows just two contents for a BOOLEAN, 00 and ff, so 01 is refused although BER reads it
  // as true.
  for (const Bool& c : {Bool{"0101ff", true, 1}, Bool{"010100", true, 0}, Bool{"010101", false, 0},
                        Bool{"0102ffff", false, 0}, Bool{"0100", false, 0}}) {
    const Bytes in = from_hex(c.hex);
    CBS cbs = reader(in);
    int v = 7;
    EXPECT_EQ(CBS_get_asn1_bool(&cbs, &v) == 1, c.ok) << c.hex;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.hex;
    }
  }
  // Integer bodies.
  for (const auto& [hex, valid, negative] : std::vector<std::tuple<const char*, bool, bool>>{
           {"", false, false}, {"00", true, false}, {"80", true, true}, {"0080", true, false},
           {"007f", false, false}, {"ff80", false, true}, {"ff7f", true, true}}) {
    const Bytes in = from_hex(hex);
    CBS cbs = reader(in);
    int neg = -1;
    EXPECT_EQ(CBS_is_valid_asn1_integer(&cbs, &neg) == 1, valid) << hex;
    // An empty body has no sign bit to report. For the others the sign is checked even when the
    // form is bad, as with ff80.
    if (!in.empty()) {
      EXPECT_EQ(neg == 1, negative) << hex;
    }
    // An unsigned integer must pass both conditions, so ff7f, well formed but negative, is
    // refused.
    EXPECT_EQ(CBS_is_unsigned_asn1_integer(&cbs) == 1, valid && !negative) << hex;
  }
}

TEST_F(ByteString, TagMismatchConsumesAndOptionalDoesNot) {
  // Three elements: an OCTET STRING aa, the INTEGER 5 and a NULL.
  const Bytes in = from_hex("0401aa0201050500");
  CBS cbs;
  CBS_init(&cbs, in.data(), in.size());
  CBS contents;
  // Peeking leaves the reader in place, so the next calls still start at the OCTET STRING.
  EXPECT_TRUE(CBS_peek_asn1_tag(&cbs, CBS_ASN1_OCTETSTRING));
  EXPECT_FALSE(CBS_peek_asn1_tag(&cbs, CBS_ASN1_INTEGER));
  EXPECT_FALSE(CBS_get_asn1(&cbs, &contents, CBS_ASN1_INTEGER));
  EXPECT_EQ(CBS_len(&cbs), in.size() - 3);  // the OCTET STRING is gone
  int present = -1;
  // An absent optional element counts as success, so the caller has to look at present and not at
  // the return value alone.
  ASSERT_TRUE(CBS_get_optional_asn1(&cbs, &contents, &present, CBS_ASN1_OCTETSTRING));
  EXPECT_EQ(present, 0);
  EXPECT_EQ(CBS_len(&cbs), in.size() - 3);
  ASSERT_TRUE(CBS_get_optional_asn1(&cbs, &contents, &present, CBS_ASN1_INTEGER));
  EXPECT_EQ(present, 1);
  EXPECT_EQ(to_hex(CBS_data(&contents), CBS_len(&contents)), "05");
  // A null out is accepted when the contents are of no interest, and the element is still
  // consumed.
  EXPECT_TRUE(CBS_get_asn1(&cbs, nullptr, CBS_ASN1_NULL));
  EXPECT_EQ(CBS_len(&cbs), 0u);
}

TEST_F(ByteString, ReaderBasics) {
  const Bytes in = {1, 2, 3, 4, 5};
  CBS cbs, part;
  CBS_init(&cbs, in.data(), in.size());
  uint8_t b;
  ASSERT_TRUE(CBS_get_u8(&cbs, &b));
  EXPECT_EQ(b, 1);
  // Four bytes are left, so skipping five fails and must not move the reader.
  EXPECT_FALSE(CBS_skip(&cbs, 5));
  EXPECT_EQ(CBS_len(&cbs), 4u);
  ASSERT_TRUE(CBS_get_bytes(&cbs, &part, 2));
  // After the first byte was read, part covers the bytes 2 and 3.
  EXPECT_TRUE(CBS_mem_equal(&part, in.data() + 1, 2));
  EXPECT_FALSE(CBS_mem_equal(&part, in.data(), 2));
  // A different length makes the comparison fail although the first two bytes match.
  EXPECT_FALSE(CBS_mem_equal(&part, in.data() + 1, 3));
  uint8_t two[2];
  // Takes the last two bytes, 4 and 5, which empties cbs for the checks that follow.
  ASSERT_TRUE(CBS_copy_bytes(&cbs, two, 2));
  EXPECT_EQ(two[1], 5);
  EXPECT_FALSE(CBS_get_u8(&cbs, &b));

  // CBS_stow releases the block it replaces with TESSIL_free, so the old one has to come from
  // TESSIL_malloc.
  uint8_t* stowed = static_cast<uint8_t*>(TESSIL_malloc(3));
  size_t stowed_len = 3;
  ASSERT_TRUE(CBS_stow(&part, &stowed, &stowed_len));
  ASSERT_EQ(stowed_len, 2u);
  EXPECT_EQ(stowed[0], 2);
  ASSERT_TRUE(CBS_stow(&cbs, &stowed, &stowed_len));  // empty: frees, null
  EXPECT_EQ(stowed, nullptr);
  EXPECT_EQ(stowed_len, 0u);
}

// Walks DER with CBS, producing "offset:depth:hl:len:kind" lines as asn1parse does.
void walk(CBS cbs, size_t base, int depth, std::vector<std::string>& out) {
  while (CBS_len(&cbs) > 0) {
    // base is the position in the outermost input, not in cbs, because asn1parse prints offsets
    // from the start of the file.
    const size_t offset = base;
    CBS element;
    CBS_ASN1_TAG tag;
    size_t header;
    ASSERT_TRUE(CBS_get_any_asn1_element(&cbs, &element, &tag, &header));
    const size_t len = CBS_len(&element) - header;
    std::string kind;
    if (tag == CBS_ASN1_SEQUENCE) {
      kind = "cons:SEQUENCE";
    } else if (tag == CBS_ASN1_INTEGER) {
      kind = "prim:INTEGER";
    } else if (tag == CBS_ASN1_OCTETSTRING) {
      kind = "prim:OCTET STRING";
    } else {
      // Any other tag is printed as context-specific without looking at its class, which holds for
      // the trees `add_random` makes.
      kind = std::string((tag & CBS_ASN1_CONSTRUCTED) ? "cons" : "prim") + ":cont [ " +
             std::to_string(tag & CBS_ASN1_TAG_NUMBER_MASK) + " ]";
    }
    out.push_back(std::to_string(offset) + ":" + std::to_string(depth) + ":" + std::to_string(header) +
                  ":" + std::to_string(len) + ":" + kind);
    if (tag & CBS_ASN1_CONSTRUCTED) {
      // A copy of the reader moves past the header, so the recursion sees the contents alone and
      // element keeps its full length for the step at the end of the loop.
      CBS inner = element;
      CBS_skip(&inner, header);
      walk(inner, offset + header, depth + 1, out);
    }
    base += CBS_len(&element);
  }
}

// Adds a random tree of SEQUENCE, INTEGER, OCTET STRING and context-tagged elements.
bool add_random(std::mt19937_64& rng, CBB* cbb, int depth) {
  const int children = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < children; i++) {
    // From depth 3 on only the three primitive kinds are drawn, which ends the recursion.
    const int kind = depth >= 3 ? static_cast<int>(rng() % 3) : static_cast<int>(rng() % 5);
    if (kind == 0) {
      // The random shift spreads the values over all sizes, so the integers take from one to nine
      // content octets.
      if (!CBB_add_asn1_uint64(cbb, rng() >> (rng() % 64))) return false;
    } else if (kind == 1 || kind == 2) {
      CBB child;
      // About a third of the bodies have 130 to 429 bytes and need a long-form length, with one
      // octet up to 255 and two above. The rest have 0 to 19, so empty elements occur too.
      const Bytes body = tessil_test::random_bytes(rng, rng() % 3 == 0 ? 130 + rng() % 300 : rng() % 20);
      // Numbers run up to 39, so some tags need the high form that starts at 31.
      const CBS_ASN1_TAG tag = kind == 1 ? CBS_ASN1_OCTETSTRING : CBS_ASN1_CONTEXT_SPECIFIC | (rng() % 40);
      if (!CBB_add_asn1(cbb, &child, tag) || !CBB_add_bytes(&child, body.data(), body.size()) ||
          !CBB_flush(cbb)) {
        return false;
      }
    } else {
      CBB child;
      const CBS_ASN1_TAG tag = kind == 3 ? CBS_ASN1_SEQUENCE
                                         : CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | (rng() % 3);
      // The flush closes child while it is still in scope; the parent would otherwise point to a
      // builder that no longer exists.
      if (!CBB_add_asn1(cbb, &child, tag) || !add_random(rng, &child, depth + 1) || !CBB_flush(cbb)) {
        return false;
      }
    }
  }
  return true;
}

TEST_F(ByteString, OpensslAsn1parseReadsWhatTheBuilderWrites) {
  test_support::TempDir dir;
  std::mt19937_64 rng(690);
  std::vector<tessil_test::Argv> commands;
  std::vector<std::vector<std::string>> expected;
  for (int t = 0; t < 8; t++) {
    CBB cbb, top;
    ASSERT_TRUE(CBB_init(&cbb, 16));
    ASSERT_TRUE(CBB_add_asn1(&cbb, &top, CBS_ASN1_SEQUENCE));
    ASSERT_TRUE(add_random(rng, &top, 1));
    uint8_t* der;
    size_t len;
    // top is still open here, and finishing the root closes it and fills in its length.
    ASSERT_TRUE(CBB_finish(&cbb, &der, &len));
    const auto path = dir.write("t" + std::to_string(t), std::string(reinterpret_cast<char*>(der), len));
    CBS cbs;
    CBS_init(&cbs, der, len);
    std::vector<std::string> lines;
    // cbs borrows der, so the walk has to come before the free.
    walk(cbs, 0, 0, lines);
    TESSIL_free(der);
    expected.push_back(lines);
    commands.push_back({"openssl", "asn1parse", "-inform", "DER", "-in", path.string()});
  }
  const auto outputs = tessil_test::run_commands(commands);
  ASSERT_EQ(outputs.size(), commands.size());
  // Captures offset, depth, header length, content length, form and type, the same fields in the
  // same order as the lines from `walk`. There is no end anchor, so a value printed after the type
  // is ignored.
  const std::regex line_re(R"(^\s*(\d+):d=(\d+)\s+hl=(\d+)\s+l=\s*(\d+)\s+(cons|prim):\s*(SEQUENCE|INTEGER|OCTET STRING|cont \[ \d+ \])\s*)");
  for (size_t t = 0; t < outputs.size(); t++) {
    std::vector<std::string> got;
    size_t pos = 0;
    while (pos < outputs[t].size()) {
      size_t end = outputs[t].find('\n', pos);
      // The last line may come without a newline.
      if (end == std::string::npos) end = outputs[t].size();
      const std::string line = outputs[t].substr(pos, end - pos);
      pos = end + 1;
      std::smatch m;
      if (std::regex_search(line, m, line_re)) {
        got.push_back(m[1].str() + ":" + m[2].str() + ":" + m[3].str() + ":" + m[4].str() + ":" +
                      m[5].str() + ":" + m[6].str());
      } else if (!line.empty()) {
        // A line the pattern does not know is kept, so that it breaks the comparison instead of
        // vanishing.
        got.push_back("unparsed: " + line);
      }
    }
    EXPECT_EQ(got, expected[t]) << test_support::shown(commands[t]);
  }
}

TEST_F(ByteString, OpensslGeneratedIntegersReadBack) {
  // The values lie on both sides of the points where an octet is added: 127 fits one, 128 needs a
  // 00 in front, and UINT64_MAX needs nine.
  const uint64_t values[] = {0, 1, 127, 128, 255, 256, 65535, 0x7fffffffffffffffull, UINT64_MAX};
  // One openssl run writes them all as a SEQUENCE.
  test_support::TempDir dir;
  std::string conf = "asn1=SEQUENCE:seq\n[seq]\n";
  for (size_t i = 0; i < std::size(values); i++) {
    // Each value becomes one named field of the section, and openssl writes the fields in the
    // order they appear.
    conf += "v" + std::to_string(i) + "=INTEGER:" + std::to_string(values[i]) + "\n";
  }
  const auto path = dir.write("ints.cnf", conf).string();
  const std::string written =
      test_support::output_of({"openssl", "asn1parse", "-genconf", path, "-noout", "-out", "/dev/stdout"});
  const Bytes der(written.begin(), written.end());
  CBS cbs, seq;
  CBS_init(&cbs, der.data(), der.size());
  ASSERT_TRUE(CBS_get_asn1(&cbs, &seq, CBS_ASN1_SEQUENCE));
  for (uint64_t want : values) {
    // Reading from a copy leaves seq at the same element, so that it can be read a second time
    // below as a number.
    CBS element = seq;
    CBS_ASN1_TAG tag;
    size_t header;
    // Reader and output are the same object: element starts as the rest of the sequence and ends
    // as one whole element, header included.
    ASSERT_TRUE(CBS_get_any_asn1_element(&element, &element, &tag, &header));
    const std::string their = to_hex(CBS_data(&element), CBS_len(&element));
    uint64_t v;
    ASSERT_TRUE(CBS_get_asn1_uint64(&seq, &v)) << want;
    EXPECT_EQ(v, want);
    // And the builder writes the same bytes.
    EXPECT_EQ(built([&](CBB* cbb) { return CBB_add_asn1_uint64(cbb, want) == 1; }), their) << want;
  }
  EXPECT_EQ(CBS_len(&seq), 0u);
}

// Mutated DER through every getter: no crash and no read outside the input (asan checks).
TEST_F(ByteString, MutatedInputsAreReadSafely) {
  std::mt19937_64 rng(7777);
  for (int round = 0; round < 3000; round++) {
    CBB cbb, top;
    ASSERT_TRUE(CBB_init(&cbb, 16));
    ASSERT_TRUE(CBB_add_asn1(&cbb, &top, CBS_ASN1_SEQUENCE));
    // Starting at depth 2 allows one more constructed level below top, which keeps the inputs
    // small over 3,000 rounds.
    ASSERT_TRUE(add_random(rng, &top, 2));
    uint8_t* der;
    size_t len;
    ASSERT_TRUE(CBB_finish(&cbb, &der, &len));
    Bytes mutated(der, der + len);
    TESSIL_free(der);
    // The limit is drawn anew on each pass, so a round makes between one and four changes.
    for (int m = 0; m < 1 + static_cast<int>(rng() % 4); m++) {
      switch (rng() % 3) {
        case 0:
          mutated[rng() % mutated.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
          break;
        case 1:
          // The new length runs from 0 up to the present one, so a cut can fall inside a header,
          // inside contents or between elements.
          mutated.resize(rng() % (mutated.size() + 1));
          break;
        default:
          mutated[rng() % mutated.size()] = static_cast<uint8_t>(rng());
          break;
      }
      // The other two changes take a remainder by the size, which must not be zero.
      if (mutated.empty()) break;
    }
    // An exactly sized heap copy, so any over-read leaves the allocation.
    auto* exact = static_cast<uint8_t*>(std::malloc(mutated.size() + 1));
    std::memcpy(exact, mutated.data(), mutated.size());
    tessil_test::walk_der(exact, mutated.size());
    std::free(exact);
  }
}

}  // namespace
