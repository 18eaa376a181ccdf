// The built-in groups and their constant tables, field elements and scalars, and the generic
// Montgomery-form arithmetic, checked against Wycheproof's curve parameters and python3's affine
// arithmetic.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/ec.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/wycheproof.hpp"

namespace tessil_test {

// The system libcrypto's secp256k1 addition and doubling (libcrypto_oracle_test.cpp), on affine
// coordinates as lower-case hexadecimal; "x,y", "inf" or "error".
namespace libcrypto {
// Results are compared as text with python's '%x,%x' output, so the digits must come back in lower
// case and without leading zeros. The arguments are the two halves of such a text, split at its
// comma, which leaves no way to pass infinity in.
std::string secp256k1_add(const std::string& ax, const std::string& ay, const std::string& bx,
                          const std::string& by);
std::string secp256k1_dbl(const std::string& ax, const std::string& ay);
}  // namespace libcrypto

namespace {

// The library half of the {library, reason} pairs given to EXPECT_ERRORS. The scalar range test
// needs it, because there a BN error is queued ahead of the EC one.
constexpr int kLibBn = tessil::ERR_LIB_BN;

// Joins the two names a curve goes by, since the JSON file and the openssl command disagree on one
// of them: secp256r1 against prime256v1. The tests hold bits against both the field degree and the
// bit length of the order, so a curve where these differ would need a second number here.
struct CurveRow {
  const char* wycheproof_name;
  const char* openssl_name;
  const ec_builtin_curve* curve;
  unsigned bits;
};
// The rows cover both shapes of curve, a = p - 3 and, with secp256k1 alone, a = 0. They also cover
// fields that leave the top word partly empty: 224 = 3 * 64 + 32 and 521 = 8 * 64 + 9.
const CurveRow kCurves[] = {
    {"secp224r1", "secp224r1", &tessil::kEcCurveP224, 224},
    {"secp256r1", "prime256v1", &tessil::kEcCurveP256, 256},
    {"secp384r1", "secp384r1", &tessil::kEcCurveP384, 384},
    {"secp521r1", "secp521r1", &tessil::kEcCurveP521, 521},
    {"secp256k1", "secp256k1", &tessil::kEcCurveSecp256k1, 256},
};

// TEST_F takes the suite name from a fixture class, so each area has its own empty type over the
// shared base and can be filtered by name. The recoding test touches no group and uses plain TEST.
class EcGroup : public CleanErrorQueue {};
class EcFelem : public CleanErrorQueue {};
class EcScalar : public CleanErrorQueue {};
class EcMont : public CleanErrorQueue {};

// ---- groups ----

TEST_F(EcGroup, LookupsFreeDupAndCmp) {
  // The queue is checked inside the loop, so an error left by one lookup can't be taken for that
  // of the next.
  for (int nid : {0, 409, 1, -1}) {
    EXPECT_EQ(tessil::EC_GROUP_new_by_curve_name(nid), nullptr) << nid;
    EXPECT_ERRORS({kLibEc, tessil::EC_R_UNKNOWN_GROUP});
  }
  EC_GROUP* k1 = tessil::EC_GROUP_new_by_curve_name(tessil::NID_secp256k1);
  ASSERT_NE(k1, nullptr);
  EXPECT_EQ(k1, tessil::EC_group_secp256k1());
  // Pointer equality, not EC_GROUP_cmp: the lookup by name and the accessor must hand out one
  // shared object.
  EXPECT_EQ(tessil::EC_GROUP_new_by_curve_name(tessil::NID_secp256k1), k1);
  // The rest of the test keeps using k1, so freeing a shared group must leave it intact, and
  // freeing null must do nothing.
  tessil::EC_GROUP_free(k1);
  tessil::EC_GROUP_free(nullptr);
  // Duplicating a shared group gives back the same pointer. The hand-made group in the next test
  // is the contrast: there the duplicate is a new object.
  EXPECT_EQ(tessil::EC_GROUP_dup(k1), k1);
  EXPECT_EQ(tessil::EC_GROUP_dup(nullptr), nullptr);
  EXPECT_EQ(tessil::EC_GROUP_get_curve_name(k1), tessil::NID_secp256k1);
  EXPECT_STREQ(k1->comment, "secp256k1");
  EXPECT_EQ(k1->conv_form, tessil::POINT_CONVERSION_UNCOMPRESSED);
  // The generator is returned as an address inside the group, so it is borrowed: it lives as long
  // as the group and isn't freed on its own.
  EXPECT_EQ(tessil::EC_GROUP_get0_generator(k1), &k1->generator);
  EXPECT_EQ(k1->generator.group, k1);
  // Still usable after the free: G is on the curve.
  EXPECT_EQ(tessil::ec_GFp_simple_is_on_curve(k1, &k1->generator.raw), 1);

  auto p256 = generic_group(tessil::kEcCurveP256);
  // The result is a difference flag, 1 for different and 0 for equal, so it must not be read as a
  // truth value for equality. Both argument orders are tried.
  EXPECT_EQ(tessil::EC_GROUP_cmp(&p256->group, k1, nullptr), 1);
  EXPECT_EQ(tessil::EC_GROUP_cmp(k1, &p256->group, nullptr), 1);
  EXPECT_EQ(tessil::EC_GROUP_cmp(k1, k1, nullptr), 0);
  EXPECT_EQ(tessil::EC_GROUP_cmp(&p256->group, &p256->group, nullptr), 0);
  // Equality must also hold for two groups obtained by separate calls for one curve.
  auto p256_again = generic_group(tessil::kEcCurveP256);
  EXPECT_EQ(tessil::EC_GROUP_cmp(&p256->group, &p256_again->group, nullptr), 0);
  EXPECT_TRUE(ErrorsAre({}));
}

TEST_F(EcGroup, HeapGroupsAreCopiedFreedAndComparedByValue) {
  // No operation makes an unnamed heap group; one made by hand exercises the rules.
  auto k1 = generic_group(tessil::kEcCurveSecp256k1);
  // With the name unset and the mutable flag set, dup has to build a new object, where the named
  // group of the test above came back as itself.
  k1->group.curve_name = tessil::NID_undef;
  k1->group.mutable_ec_group = 1;
  EC_GROUP* copy = tessil::EC_GROUP_dup(&k1->group);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, &k1->group);
  // The copied generator must point at its new owner. A pointer carried over from the source would
  // dangle once the source is gone.
  EXPECT_EQ(copy->generator.group, copy);
  EXPECT_EQ(tessil::EC_GROUP_cmp(copy, &k1->group, nullptr), 0);
  EXPECT_EQ(tessil::BN_cmp(&copy->field.N, &k1->group.field.N), 0);
  // The modulus has equal value but its own word buffer. If the buffer were shared, freeing both
  // groups would release it twice.
  EXPECT_NE(copy->field.N.d, k1->group.field.N.d);
  EC_GROUP* other = tessil::EC_GROUP_dup(copy);
  ASSERT_NE(other, nullptr);
  // One flipped bit in one parameter has to be enough for cmp to report a difference, which shows
  // that unnamed groups are compared by their values.
  other->b.words[0] ^= 1;
  EXPECT_EQ(tessil::EC_GROUP_cmp(copy, other, nullptr), 1);
  // Both duplicates belong to the test and are freed once each; the source stays with its own
  // holder, k1.
  tessil::EC_GROUP_free(other);
  tessil::EC_GROUP_free(copy);
}

TEST_F(EcGroup, DegreesNamesAndCurveParameters) {
  for (const auto& row : kCurves) {
    auto g = generic_group(*row.curve);
    EXPECT_EQ(tessil::EC_GROUP_get_degree(&g->group), row.bits) << row.wycheproof_name;
    EXPECT_EQ(tessil::EC_GROUP_order_bits(&g->group), static_cast<int>(row.bits));
    EXPECT_EQ(g->group.oid_len, row.curve->oid_len);
  }
  // The groups in the loop come from generic_group, so the shared secp256k1 object is checked
  // separately.
  EXPECT_EQ(tessil::EC_GROUP_get_degree(tessil::EC_group_secp256k1()), 256u);
  EXPECT_EQ(tessil::EC_GROUP_order_bits(tessil::EC_group_secp256k1()), 256);

  // A nid of 0 stands for "not found". The match is exact: lower case, a trailing space, a prefix
  // or another name of the same curve all miss.
  const struct {
    const char* name;
    int nid;
  } kNames[] = {{"P-224", 713}, {"P-256", 415}, {"P-384", 715}, {"P-521", 716},
                {"p-256", 0},   {"NIST P-256", 0}, {"prime256v1", 0}, {"P-256 ", 0},
                {"", 0},        {"secp256k1", 0}, {"P-192", 0}};
  for (const auto& n : kNames) {
    EXPECT_EQ(tessil::EC_curve_nist2nid(n.name), n.nid) << n.name;
  }

  // a = p - 3 on the NIST curves (computed as -1 - 1 - 1 in the method's form), 0 on secp256k1.
  const auto wp = read_wycheproof("ec_prime_order_curves_test.json");
  // A file that doesn't parse yields a discarded JSON value; stopping here keeps the loops below
  // from indexing it.
  ASSERT_FALSE(wp.is_discarded()) << "ec_prime_order_curves_test.json";
  for (const auto& row : kCurves) {
    auto g = generic_group(*row.curve);
    Num p(tessil::BN_new()), a(tessil::BN_new()), b(tessil::BN_new());
    ASSERT_EQ(tessil::EC_GROUP_get_curve_GFp(&g->group, p.get(), a.get(), b.get(), nullptr), 1);
    // The subtraction works on a duplicate, because p itself is still compared with the file's
    // value below.
    Num p3(tessil::BN_dup(p.get()));
    tessil::BN_sub_word(p3.get(), 3);
    // The other branch is written for secp256k1, y^2 = x^3 + 7. A new curve with a different a or
    // b would fail there and need a case of its own.
    if (row.curve->a_is_minus3) {
      EXPECT_EQ(tessil::BN_cmp(a.get(), p3.get()), 0) << row.wycheproof_name;
    } else {
      EXPECT_TRUE(tessil::BN_is_zero(a.get()));
      EXPECT_TRUE(tessil::BN_is_word(b.get(), 7));
    }
    for (const auto& group : wp["testGroups"]) {
      for (const auto& t : group["tests"]) {
        // Entries are picked by name. That each name is present in the file is asserted by the
        // constant-table test.
        if (t["name"] != row.wycheproof_name) continue;
        EXPECT_EQ(tessil::BN_cmp(p.get(), hex_num(t["p"].get<std::string>()).get()), 0);
        EXPECT_EQ(tessil::BN_cmp(a.get(), hex_num(t["a"].get<std::string>()).get()), 0);
        EXPECT_EQ(tessil::BN_cmp(b.get(), hex_num(t["b"].get<std::string>()).get()), 0);
      }
    }
  }
  // Any output may be left out.
  Num b(tessil::BN_new());
  EXPECT_EQ(tessil::EC_GROUP_get_curve_GFp(tessil::EC_group_secp256k1(), nullptr, nullptr,
                                           b.get(), nullptr),
            1);
  EXPECT_TRUE(tessil::BN_is_word(b.get(), 7));
}

// The generated tables against Wycheproof's parameters: p, n, R^2 modulo each, -m^-1 mod 2^64,
// G and b (in Montgomery form where the method keeps it), R mod p; then G on the curve and
// n G = infinity through the generic arithmetic.
TEST_F(EcGroup, ConstantTablesMatchThePublishedCurves) {
  const auto wp = read_wycheproof("ec_prime_order_curves_test.json");
  ASSERT_FALSE(wp.is_discarded()) << "ec_prime_order_curves_test.json";
  Ctx ctx(tessil::BN_CTX_new());
  for (const auto& row : kCurves) {
    SCOPED_TRACE(row.wycheproof_name);
    const ec_builtin_curve& c = *row.curve;
    const nlohmann::json* found = nullptr;
    for (const auto& group : wp["testGroups"]) {
      for (const auto& t : group["tests"]) {
        // This keeps a pointer into wp and not a copy, so wp has to outlive found; the loops bind
        // by reference for the same reason.
        if (t["name"] == row.wycheproof_name) found = &t;
      }
    }
    // Has to stop the test, since the pointer is dereferenced right after.
    ASSERT_NE(found, nullptr);
    const auto& t = *found;
    Num p = words_num(c.field, c.width), n = words_num(c.order, c.width);
    EXPECT_EQ(tessil::BN_cmp(p.get(), hex_num(t["p"].get<std::string>()).get()), 0);
    EXPECT_EQ(tessil::BN_cmp(n.get(), hex_num(t["n"].get<std::string>()).get()), 0);
    // The defining property of n0: m * n0 = -1 modulo 2^64, which in a wrapping 64-bit product is
    // all ones. Only the lowest word of m matters. With a low word of 2^64 - 1, for instance, n0
    // is 1.
    EXPECT_EQ(c.field[0] * c.field_n0, ~BN_ULONG{0});
    EXPECT_EQ(c.order[0] * c.order_n0, ~BN_ULONG{0});
    Num r = num(1), rr(tessil::BN_new()), rm(tessil::BN_new());
    // R = 2^(64 * width) depends on the number of words and not on the bit length: four words give
    // 2^256, also for the 224-bit field, and nine words give 2^576.
    tessil::BN_lshift(r.get(), r.get(), static_cast<int>(64 * c.width));
    // R^2 mod m is what carries a plain value into Montgomery form, v * R^2 / R = v R, so an error
    // in it would spoil each conversion. The field and the order have separate tables and both are
    // recomputed here.
    for (const auto& [m, table] : {std::pair{p.get(), c.field_rr}, std::pair{n.get(), c.order_rr}}) {
      tessil::BN_mod_mul(rr.get(), r.get(), r.get(), m, ctx.get());
      EXPECT_EQ(tessil::BN_cmp(rr.get(), words_num(table, c.width).get()), 0);
    }
    // The method's form of a value v: v R mod p, or v itself.
    auto form = [&](const tessil::BIGNUM* v) {
      Num out(tessil::BN_new());
      // A table without a one marks a curve whose elements are kept as plain numbers; where one is
      // present, it is R mod p and the elements are in Montgomery form.
      if (c.one != nullptr) {
        tessil::BN_mod_mul(out.get(), v, r.get(), p.get(), ctx.get());
      } else {
        tessil::BN_copy(out.get(), v);
      }
      return out;
    };
    // The raw pointers come from nested temporaries, which live until the end of the full
    // expression and so outlast BN_cmp. Splitting this line would need named owners for them.
    EXPECT_EQ(tessil::BN_cmp(words_num(c.gx, c.width).get(), form(hex_num(t["gx"].get<std::string>()).get()).get()), 0);
    EXPECT_EQ(tessil::BN_cmp(words_num(c.gy, c.width).get(), form(hex_num(t["gy"].get<std::string>()).get()).get()), 0);
    EXPECT_EQ(tessil::BN_cmp(words_num(c.b, c.width).get(), form(hex_num(t["b"].get<std::string>()).get()).get()), 0);
    if (c.one != nullptr) {
      EXPECT_EQ(tessil::BN_cmp(words_num(c.one, c.width).get(), form(num(1).get()).get()), 0);
    }
    // Works because a is either 0 or p - 3 on these curves, so "not zero" is the same as "minus
    // three".
    EXPECT_EQ(c.a_is_minus3, t["a"] != "00");

    auto g = generic_group(c);
    const EC_JACOBIAN& G = g->group.generator.raw;
    EXPECT_EQ(tessil::ec_GFp_simple_is_on_curve(&g->group, &G), 1);
    // The multiplier is a BIGNUM, as n itself is out of range for an EC_SCALAR:
    // ec_bignum_to_scalar refuses it.
    const EC_JACOBIAN nG = scalar_mul(&g->group, G, n.get());
    EXPECT_EQ(tessil::ec_GFp_simple_is_at_infinity(&g->group, &nG), 1);
    // The second multiple guards the first. A multiplication that wrongly gave infinity for
    // everything would pass n G = infinity, but not (n - 1) G = -G.
    Num n1(tessil::BN_dup(n.get()));
    tessil::BN_sub_word(n1.get(), 1);
    EC_JACOBIAN minus_g = G;
    tessil::ec_GFp_simple_invert(&g->group, &minus_g);
    const EC_JACOBIAN n1G = scalar_mul(&g->group, G, n1.get());
    EXPECT_EQ(tessil::ec_GFp_simple_points_equal(&g->group, &n1G, &minus_g), 1);
  }
  const EC_GROUP* k1 = tessil::EC_group_secp256k1();
  const EC_JACOBIAN nG = scalar_mul(k1, k1->generator.raw, &k1->order.N);
  EXPECT_EQ(tessil::ec_GFp_simple_is_at_infinity(k1, &nG), 1);
}

// The same tables against `openssl ecparam -param_enc explicit -text`.
TEST_F(EcGroup, ConstantTablesMatchOpensslExplicitParameters) {
  for (const auto& row : kCurves) {
    SCOPED_TRACE(row.openssl_name);
    std::istringstream text(
        test_support::output_of({"openssl", "ecparam", "-name", row.openssl_name, "-param_enc", "explicit", "-text", "-noout"}));
    // Filled by a small parser: an unindented line sets the current label, and the indented lines
    // after it add their digits to that label.
    std::map<std::string, std::string> hex;  // label -> hexadecimal digits
    std::string line, label;
    while (std::getline(text, line)) {
      if (!line.empty() && line[0] != ' ') {
        const auto colon = line.find(':');
        // Without a colon, find gives npos and the whole line becomes the label; the text after
        // the label is then taken as empty.
        label = line.substr(0, colon);
        std::istringstream rest(colon == std::string::npos ? "" : line.substr(colon + 1));
        unsigned long long small;
        // For text such as "7 (0x7)" the read stops at the space and gives 7. Entries are later
        // parsed as hexadecimal, so the value is converted first: a decimal 10 must be stored as
        // "a".
        if (rest >> small) {  // a short value is printed inline, in decimal
          std::ostringstream h;
          h << std::hex << small;
          hex[label] = h.str();
        }
        continue;
      }
      // A long number is spread over several lines as byte pairs with separators, so the digits
      // are appended and all else is dropped. The cast is needed because isxdigit is undefined for
      // negative char values.
      for (char c : line) {
        if (std::isxdigit(static_cast<unsigned char>(c))) hex[label] += c;
      }
    }
    auto g = generic_group(*row.curve);
    const EC_GROUP* group = &g->group;
    Num p(tessil::BN_new()), a(tessil::BN_new()), b(tessil::BN_new());
    ASSERT_EQ(tessil::EC_GROUP_get_curve_GFp(group, p.get(), a.get(), b.get(), nullptr), 1);
    EXPECT_EQ(tessil::BN_cmp(p.get(), hex_num(hex["Prime"]).get()), 0);
    EXPECT_EQ(tessil::BN_cmp(a.get(), hex_num(hex["A"]).get()), 0);
    EXPECT_EQ(tessil::BN_cmp(b.get(), hex_num(hex["B"]).get()), 0);
    EXPECT_EQ(tessil::BN_cmp(&group->order.N, hex_num(hex["Order"]).get()), 0);
    // Indexing the map with an absent label gives an empty string, so the length assertion below
    // must come before the substrings are taken.
    const std::string gen = hex["Generator (uncompressed)"];
    // Hexadecimal digits for one coordinate. P-521 has 66 bytes, so 132 digits, and the whole
    // generator text is 2 + 264 = 266 long with its leading 04 tag.
    const size_t len = 2 * tessil::BN_num_bytes(p.get());
    ASSERT_EQ(gen.size(), 2 + 2 * len);
    EXPECT_EQ(gen.substr(0, 2), "04");
    const EC_JACOBIAN& G = group->generator.raw;
    // X and Y are compared directly with affine coordinates, which is right only while the
    // generator is stored with Z = 1. felem_num takes care of the internal form.
    EXPECT_EQ(tessil::BN_cmp(felem_num(group, G.X).get(), hex_num(gen.substr(2, len)).get()), 0);
    EXPECT_EQ(tessil::BN_cmp(felem_num(group, G.Y).get(), hex_num(gen.substr(2 + len)).get()), 0);
  }
}

// Races the two ways of getting the secp256k1 group. Whichever thread comes first, all sixteen
// must see the same object.
TEST_F(EcGroup, ManyThreadsGetOneGroup) {
  std::vector<const EC_GROUP*> seen(16);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); i++) {
    // The index is captured by value, as the loop variable moves on while the thread runs. Each
    // thread writes its own element of a vector that isn't resized, so the writes need no lock.
    threads.emplace_back([&seen, i] {
      seen[i] = i % 2 ? tessil::EC_group_secp256k1()
                      : tessil::EC_GROUP_new_by_curve_name(tessil::NID_secp256k1);
    });
  }
  // The join has to come before the reads below: it is what makes the threads' writes visible
  // here.
  for (auto& t : threads) t.join();
  for (const EC_GROUP* g : seen) {
    EXPECT_EQ(g, seen[0]);
  }
  EXPECT_EQ(seen[0]->meth, tessil::EC_GFp_mont_method());
}

// ---- field elements ----

TEST_F(EcFelem, NegNonZeroMaskAndConversions) {
  const EC_GROUP* k1 = tessil::EC_group_secp256k1();
  EC_FELEM zero = {}, out;
  // Computing p - 0 without a final reduction would give p, a second form of zero that the mask
  // would report as non-zero.
  tessil::ec_felem_neg(k1, &out, &zero);
  EXPECT_EQ(tessil::ec_felem_non_zero_mask(k1, &out), 0u);
  tessil::ec_felem_neg(k1, &out, tessil::ec_felem_one(k1));
  Num p1(tessil::BN_dup(&k1->field.N));
  tessil::BN_sub_word(p1.get(), 1);
  EXPECT_EQ(tessil::BN_cmp(felem_num(k1, out).get(), p1.get()), 0);
  EXPECT_TRUE(tessil::BN_is_one(felem_num(k1, *tessil::ec_felem_one(k1)).get()));

  // The mask reads every meaningful word: on P-521 word 8 alone.
  auto p521 = generic_group(tessil::kEcCurveP521);
  EC_FELEM top = {};
  top.words[8] = 1;
  EXPECT_EQ(tessil::ec_felem_non_zero_mask(&p521->group, &top), ~BN_ULONG{0});
  EXPECT_EQ(tessil::ec_felem_non_zero_mask(&p521->group, &zero), 0u);
  EC_FELEM beyond = {};
  beyond.words[4] = 1;  // above secp256k1's four words
  // Words above the group's width must not count, even when they hold something.
  EXPECT_EQ(tessil::ec_felem_non_zero_mask(k1, &beyond), 0u);

  // Numbers: p and -1 refused, p - 1 accepted.
  EC_FELEM f;
  EXPECT_EQ(tessil::ec_bignum_to_felem(k1, &f, &k1->field.N), 0);
  EXPECT_ERRORS({kLibEc, tessil::EC_R_BIGNUM_OUT_OF_RANGE});
  EXPECT_EQ(tessil::ec_bignum_to_felem(k1, &f, num(-1).get()), 0);
  EXPECT_ERRORS({kLibEc, tessil::EC_R_BIGNUM_OUT_OF_RANGE});
  // f now holds p - 1, which is -1, and the wrap checks below rest on that: f + 1 must be 0 and 0
  // - 1 must be f.
  ASSERT_EQ(tessil::ec_bignum_to_felem(k1, &f, p1.get()), 1);
  EXPECT_EQ(tessil::BN_cmp(felem_num(k1, f).get(), p1.get()), 0);

  // Sums and differences wrap modulo p; select and equal.
  EC_FELEM sum, diff;
  tessil::ec_felem_add(k1, &sum, &f, tessil::ec_felem_one(k1));
  EXPECT_EQ(tessil::ec_felem_non_zero_mask(k1, &sum), 0u);
  tessil::ec_felem_sub(k1, &diff, &zero, tessil::ec_felem_one(k1));
  EXPECT_EQ(tessil::ec_felem_equal(k1, &diff, &f), 1);
  // The selector is a full-width mask and not a flag: all ones picks the first element, 0 the
  // second.
  tessil::ec_felem_select(k1, &out, ~BN_ULONG{0}, &f, &zero);
  EXPECT_EQ(tessil::ec_felem_equal(k1, &out, &f), 1);
  tessil::ec_felem_select(k1, &out, 0, &f, &zero);
  EXPECT_EQ(tessil::ec_felem_equal(k1, &out, &zero), 1);
  EXPECT_TRUE(ErrorsAre({}));
}

TEST_F(EcFelem, BytesAreExactlyTheFieldLengthAndBelowP) {
  for (const auto& row : kCurves) {
    SCOPED_TRACE(row.wycheproof_name);
    auto g = generic_group(*row.curve);
    const EC_GROUP* group = &g->group;
    // Rounded up to whole bytes: 521 bits give 66 and 224 bits give 28.
    const size_t len = (row.bits + 7) / 8;
    // One byte longer than a field element, so that the call with len + 1 stays inside the buffer.
    // The zeros would be a valid element, which leaves the wrong length as the only reason for the
    // two refusals.
    std::vector<uint8_t> bytes(len + 1, 0);
    EC_FELEM f;
    EXPECT_EQ(group->meth->felem_from_bytes(group, &f, bytes.data(), len - 1), 0);
    EXPECT_ERRORS({kLibEc, tessil::EC_R_DECODE_ERROR});
    EXPECT_EQ(group->meth->felem_from_bytes(group, &f, bytes.data(), len + 1), 0);
    EXPECT_ERRORS({kLibEc, tessil::EC_R_DECODE_ERROR});
    // p is the smallest value out of range, so this and p - 1 below pin the limit from both sides.
    tessil::BN_bn2bin_padded(bytes.data(), len, &group->field.N);
    EXPECT_EQ(group->meth->felem_from_bytes(group, &f, bytes.data(), len), 0);
    EXPECT_ERRORS({kLibEc, tessil::EC_R_DECODE_ERROR});
    // No borrow can arise: p is odd, so its last byte isn't zero.
    bytes[len - 1]--;  // p - 1 round-trips
    ASSERT_EQ(group->meth->felem_from_bytes(group, &f, bytes.data(), len), 1);
    std::vector<uint8_t> back(tessil::EC_MAX_BYTES);
    size_t back_len = 0;
    tessil::ec_felem_to_bytes(group, back.data(), &back_len, &f);
    ASSERT_EQ(back_len, len);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + len, bytes.begin()));
    // The plain-form slots used by P-224 and P-521 keep the value as it is.
    EC_FELEM plain;
    ASSERT_EQ(tessil::ec_GFp_simple_felem_from_bytes(group, &plain, bytes.data(), len), 1);
    Num p1(tessil::BN_dup(&group->field.N));
    tessil::BN_sub_word(p1.get(), 1);
    // The simple slot is called by name on all the groups. Even where the group's own method uses
    // Montgomery form, the words read back as p - 1 without conversion.
    EXPECT_EQ(tessil::BN_cmp(words_num(plain.words, group->field.N.width).get(), p1.get()), 0);
  }
}

TEST_F(EcFelem, ReduceAndExpAgreeWithNumbers) {
  std::mt19937_64 rng(157);
  Ctx ctx(tessil::BN_CTX_new());
  for (const auto& row : kCurves) {
    auto g = generic_group(*row.curve);
    const EC_GROUP* group = &g->group;
    const size_t width = group->field.N.width;
    // Covers input shorter than the field, of equal length, and of double length, the size of an
    // unreduced product.
    for (size_t count : {size_t{1}, width, 2 * width}) {
      const auto words = random_words(rng, count);
      EC_FELEM out;
      group->meth->felem_reduce(group, &out, words.data(), count);
      Num want(tessil::BN_new());
      tessil::BN_nnmod(want.get(), make(words).get(), &group->field.N, ctx.get());
      EXPECT_EQ(tessil::BN_cmp(felem_num(group, out).get(), want.get()), 0) << count;
    }
    // a^(p - 2) a = 1.
    const EC_FELEM a = random_felem(group, rng);
    Num e(tessil::BN_dup(&group->field.N));
    // By Fermat's theorem a^(p - 2) is the inverse of a non-zero a. The exponent is passed as raw
    // words with their count, least significant first.
    tessil::BN_sub_word(e.get(), 2);
    EC_FELEM inv, one;
    group->meth->felem_exp(group, &inv, &a, e->d, static_cast<size_t>(e->width));
    group->meth->felem_mul(group, &one, &inv, &a);
    // The product and ec_felem_one are in the same internal form, so the comparison holds for
    // plain and Montgomery groups alike.
    EXPECT_EQ(tessil::ec_felem_equal(group, &one, tessil::ec_felem_one(group)), 1);
  }
}

// ---- scalars ----

TEST_F(EcScalar, BignumToScalarRange) {
  const EC_GROUP* k1 = tessil::EC_group_secp256k1();
  EC_SCALAR s;
  // n fits in four words and fails only the range check, so one error is queued. A negative number
  // and 2^256 + 1, whose fifth word isn't zero, already fail in the BN layer and queue its error
  // before the EC one.
  EXPECT_EQ(tessil::ec_bignum_to_scalar(k1, &s, &k1->order.N), 0);
  EXPECT_ERRORS({kLibEc, tessil::EC_R_INVALID_SCALAR});
  EXPECT_EQ(tessil::ec_bignum_to_scalar(k1, &s, num(-1).get()), 0);
  EXPECT_ERRORS({kLibBn, tessil::BN_R_NEGATIVE_NUMBER}, {kLibEc, tessil::EC_R_INVALID_SCALAR});
  EXPECT_EQ(tessil::ec_bignum_to_scalar(k1, &s, make({1, 0, 0, 0, 1}).get()), 0);
  EXPECT_ERRORS({kLibBn, tessil::BN_R_BIGNUM_TOO_LONG}, {kLibEc, tessil::EC_R_INVALID_SCALAR});
  // n - 1, also in a number wider than the order whose high words are zero.
  std::vector<BN_ULONG> n1(k1->order.N.d, k1->order.N.d + 4);
  // n is odd, so taking 1 from the lowest word can't borrow from the next.
  n1[0]--;
  // With three extra zero words the number is seven words wide. It must be accepted, since only
  // the value counts and not the width.
  for (size_t extra : {0, 3}) {
    std::vector<BN_ULONG> w = n1;
    w.resize(4 + extra, 0);
    ASSERT_EQ(tessil::ec_bignum_to_scalar(k1, &s, make(w).get()), 1) << extra;
    EXPECT_TRUE(std::equal(n1.begin(), n1.end(), s.words));
  }
  EXPECT_TRUE(ErrorsAre({}));
}

TEST_F(EcScalar, MontgomeryArithmeticAndInverses) {
  const EC_GROUP* k1 = tessil::EC_group_secp256k1();
  Ctx ctx(tessil::BN_CTX_new());
  EC_SCALAR zero = {}, one = {}, out;
  one.words[0] = 1;
  // Zero has no inverse, and the two functions differ here: this one returns 0, while
  // ec_scalar_inv0_montgomery below gives zero as its result.
  EXPECT_EQ(tessil::ec_scalar_to_montgomery_inv_vartime(k1, &out, &zero), 0);
  ASSERT_EQ(tessil::ec_scalar_to_montgomery_inv_vartime(k1, &out, &one), 1);
  // The inverse of 1 is 1, and its Montgomery form is R mod n with R = 2^256.
  Num r_mod_n(tessil::BN_new()), r = num(1);
  tessil::BN_lshift(r.get(), r.get(), 256);
  tessil::BN_nnmod(r_mod_n.get(), r.get(), &k1->order.N, ctx.get());
  EXPECT_EQ(tessil::BN_cmp(words_num(out.words, 4).get(), r_mod_n.get()), 0);
  tessil::ec_scalar_inv0_montgomery(k1, &out, &zero);
  EXPECT_TRUE(tessil::ec_scalar_is_zero(k1, &out));

  std::mt19937_64 rng(57);
  for (int i = 0; i < 8; i++) {
    Num a = make(random_words(rng, 4)), b = make(random_words(rng, 4));
    // Four random words can reach n or more, which ec_bignum_to_scalar would refuse, so both
    // numbers are reduced first.
    tessil::BN_nnmod(a.get(), a.get(), &k1->order.N, ctx.get());
    tessil::BN_nnmod(b.get(), b.get(), &k1->order.N, ctx.get());
    EC_SCALAR sa, sb, sum, am, bm, prod, inv;
    ASSERT_EQ(tessil::ec_bignum_to_scalar(k1, &sa, a.get()), 1);
    ASSERT_EQ(tessil::ec_bignum_to_scalar(k1, &sb, b.get()), 1);
    tessil::ec_scalar_add(k1, &sum, &sa, &sb);
    Num want(tessil::BN_new());
    tessil::BN_add(want.get(), a.get(), b.get());
    tessil::BN_nnmod(want.get(), want.get(), &k1->order.N, ctx.get());
    EXPECT_EQ(tessil::BN_cmp(words_num(sum.words, 4).get(), want.get()), 0);
    // Plain times Montgomery form is plain.
    tessil::ec_scalar_to_montgomery(k1, &bm, &sb);
    // A Montgomery product divides by R: a * (b R) / R = a b. Exactly one operand has to be in
    // Montgomery form for the result to be plain.
    tessil::ec_scalar_mul_montgomery(k1, &prod, &sa, &bm);
    tessil::BN_mod_mul(want.get(), a.get(), b.get(), &k1->order.N, ctx.get());
    EXPECT_EQ(tessil::BN_cmp(words_num(prod.words, 4).get(), want.get()), 0);
    tessil::ec_scalar_from_montgomery(k1, &out, &bm);
    EXPECT_EQ(tessil::ec_scalar_equal_vartime(k1, &out, &sb), 1);
    // Inverses.
    ASSERT_EQ(tessil::ec_scalar_to_montgomery_inv_vartime(k1, &inv, &sa), 1);
    // inv is a^-1 R, so a * (a^-1 R) / R is a plain 1 and needs no conversion.
    tessil::ec_scalar_mul_montgomery(k1, &out, &sa, &inv);
    EXPECT_EQ(tessil::ec_scalar_equal_vartime(k1, &out, &one), 1);
    // Here the input is in Montgomery form as well. (a R) * (a^-1 R) / R = R, the Montgomery form
    // of 1, which is why a conversion back follows before the comparison with the plain one.
    tessil::ec_scalar_to_montgomery(k1, &am, &sa);
    tessil::ec_scalar_inv0_montgomery(k1, &inv, &am);
    tessil::ec_scalar_mul_montgomery(k1, &out, &am, &inv);
    tessil::ec_scalar_from_montgomery(k1, &out, &out);
    EXPECT_EQ(tessil::ec_scalar_equal_vartime(k1, &out, &one), 1);
  }
  uint8_t additional[32] = {1};
  for (int i = 0; i < 8; i++) {
    ASSERT_EQ(tessil::ec_random_nonzero_scalar(k1, &out, additional), 1);
    EXPECT_FALSE(tessil::ec_scalar_is_zero(k1, &out));
    // Together with the zero check this pins the range to 1 through n - 1, read straight from the
    // four words.
    EXPECT_TRUE(tessil::bn_less_than_words(out.words, k1->order.N.d, 4));
  }
}

TEST(EcRecode, SixBitWindows) {
  // Traced by hand: 31 is (31 + 1) / 2 = 16, still positive. 33 has the value 17, whose top bit is
  // set, so it becomes 17 - 32 = -15: sign 1, digit 15. 63 has the value 32 and becomes a negative
  // zero, sign 1 and digit 0.
  const struct {
    uint8_t in, sign, digit;
  } kRows[] = {{0, 0, 0},   {1, 0, 1},   {2, 0, 1},   {3, 0, 2},  {31, 0, 16},
               {32, 1, 16}, {33, 1, 15}, {61, 1, 1},  {62, 1, 1}, {63, 1, 0}};
  for (const auto& row : kRows) {
    // Neither starting value is a possible result, so an output left unwritten fails the
    // comparison.
    uint8_t sign = 9, digit = 99;
    tessil::ec_GFp_nistp_recode_scalar_bits(&sign, &digit, row.in);
    EXPECT_EQ(sign, row.sign) << int(row.in);
    EXPECT_EQ(digit, row.digit) << int(row.in);
  }
  // Every window: (-1)^sign digit is the window's value, rounded up by the borrowed bit.
  for (int in = 0; in < 64; in++) {
    uint8_t sign, digit;
    tessil::ec_GFp_nistp_recode_scalar_bits(&sign, &digit, static_cast<uint8_t>(in));
    const int value = (in + 1) >> 1;  // five bits plus the lower window's top bit
    // With the sign set the digit stands for value - 32. The missing 32 is made good by the next
    // window up, which takes in this window's top bit as its lowest input bit.
    EXPECT_EQ(sign ? 32 - digit : digit, value) << in;
  }
}

// ---- the generic arithmetic ----

TEST_F(EcMont, AddAndDblEdgeCases) {
  for (const auto& row : kCurves) {
    SCOPED_TRACE(row.wycheproof_name);
    auto g = generic_group(*row.curve);
    const EC_GROUP* group = &g->group;
    // A fixed seed for each curve, so a failure comes back with the same points.
    std::mt19937_64 rng(row.bits);
    const EC_JACOBIAN& G = group->generator.raw;
    // An all-zero point has Z = 0 and is infinity. copy is the same point as G under another Z, so
    // its stored coordinates differ.
    EC_JACOBIAN inf = {}, r, twice, copy = rescale(group, G, random_felem(group, rng));
    group->meth->dbl(group, &twice, &G);
    EXPECT_EQ(tessil::ec_GFp_simple_is_on_curve(group, &twice), 1);
    // The same object, and equal values held differently.
    group->meth->add(group, &r, &G, &G);
    EXPECT_EQ(tessil::ec_GFp_simple_points_equal(group, &r, &twice), 1);
    // The general addition formula gives all zeros for two equal points, so add has to notice
    // equality and double instead. With different Z, neither the addresses nor the stored words
    // reveal it; the scaled coordinates must be compared.
    group->meth->add(group, &r, &G, &copy);
    EXPECT_EQ(tessil::ec_GFp_simple_points_equal(group, &r, &twice), 1);
    // Infinity on either side or both.
    group->meth->add(group, &r, &inf, &copy);
    EXPECT_EQ(tessil::ec_GFp_simple_points_equal(group, &r, &G), 1);
    group->meth->add(group, &r, &copy, &inf);
    EXPECT_EQ(tessil::ec_GFp_simple_points_equal(group, &r, &G), 1);
    // A second object, so that the result can't come from a shortcut for identical pointers.
    EC_JACOBIAN inf2 = {};
    group->meth->add(group, &r, &inf, &inf2);
    EXPECT_EQ(tessil::ec_GFp_simple_is_at_infinity(group, &r), 1);
    // P + (-P).
    EC_JACOBIAN minus = copy;
    tessil::ec_GFp_simple_invert(group, &minus);
    // 2G - G is an ordinary addition that lands on G; G - G below shares the x coordinate and must
    // end in infinity.
    group->meth->add(group, &r, &twice, &minus);
    EXPECT_EQ(tessil::ec_GFp_simple_points_equal(group, &r, &G), 1);
    group->meth->add(group, &r, &G, &minus);
    EXPECT_EQ(tessil::ec_felem_non_zero_mask(group, &r.Z), 0u);
    // Doubling infinity, and in place.
    group->meth->dbl(group, &r, &inf);
    EXPECT_EQ(tessil::ec_GFp_simple_is_at_infinity(group, &r), 1);
    r = copy;
    // The output may be the same object as the input. A method that stored a coordinate before its
    // last read of the old one would fail here.
    group->meth->dbl(group, &r, &r);
    EXPECT_EQ(tessil::ec_GFp_simple_points_equal(group, &r, &twice), 1);
    // Adding in place into either operand.
    r = twice;
    group->meth->add(group, &r, &r, &G);
    EC_JACOBIAN three;
    // The reference value is computed into a separate object, so the in-place results are held
    // against one without aliasing.
    group->meth->add(group, &three, &twice, &G);
    EXPECT_EQ(tessil::ec_GFp_simple_points_equal(group, &r, &three), 1);
    r = G;
    group->meth->add(group, &r, &twice, &r);
    EXPECT_EQ(tessil::ec_GFp_simple_points_equal(group, &r, &three), 1);
    // Equality: infinity only equals infinity; G is not 2G.
    EXPECT_EQ(tessil::ec_GFp_simple_points_equal(group, &inf, &inf2), 1);
    // Both orders matter. Comparing X1 Z2^2 with X2 Z1^2 alone would make the all-zero point equal
    // to any other, as both sides are then 0, so infinity has to be looked for on either side.
    EXPECT_EQ(tessil::ec_GFp_simple_points_equal(group, &inf, &G), 0);
    EXPECT_EQ(tessil::ec_GFp_simple_points_equal(group, &G, &inf), 0);
    EXPECT_EQ(tessil::ec_GFp_simple_points_equal(group, &G, &twice), 0);
  }
}

TEST_F(EcMont, OnCurveAffineAndBatch) {
  const EC_GROUP* k1 = tessil::EC_group_secp256k1();
  std::mt19937_64 rng(5);
  const EC_JACOBIAN& G = k1->generator.raw;
  EC_JACOBIAN zero = {};
  // Infinity counts as on the curve, so callers that can't accept it must test for it separately.
  EXPECT_EQ(tessil::ec_GFp_simple_is_on_curve(k1, &zero), 1);
  std::vector<EC_JACOBIAN> points;
  for (int i = 0; i < 5; i++) {
    points.push_back(rescale(k1, G, random_felem(k1, rng)));
    EXPECT_EQ(tessil::ec_GFp_simple_is_on_curve(k1, &points.back()), 1);
    // Doubled in place, so all five entries are 2G, each under its own Z. The conversions below
    // must undo a different Z for each entry.
    k1->meth->dbl(k1, &points.back(), &points.back());
  }
  EC_JACOBIAN off = G;
  // For a given x only y and -y lie on the curve, and y + 1 is neither. ec_felem_one supplies the
  // 1 in the group's internal form.
  tessil::ec_felem_add(k1, &off.Y, &off.Y, tessil::ec_felem_one(k1));
  EXPECT_EQ(tessil::ec_GFp_simple_is_on_curve(k1, &off), 0);

  EC_FELEM x, y;
  EXPECT_EQ(k1->meth->point_get_affine_coordinates(k1, &zero, &x, &y), 0);
  EXPECT_ERRORS({kLibEc, tessil::EC_R_POINT_AT_INFINITY});
  std::vector<EC_AFFINE> affine(points.size());
  // An empty batch succeeds, although there is nothing to invert.
  EXPECT_EQ(k1->meth->jacobian_to_affine_batch(k1, affine.data(), points.data(), 0), 1);
  ASSERT_EQ(k1->meth->jacobian_to_affine_batch(k1, affine.data(), points.data(), points.size()), 1);
  for (size_t i = 0; i < points.size(); i++) {
    // Either output may be null; x and y are asked for in separate calls so that each path runs
    // alone.
    ASSERT_EQ(k1->meth->point_get_affine_coordinates(k1, &points[i], &x, nullptr), 1);
    EXPECT_EQ(tessil::ec_felem_equal(k1, &x, &affine[i].X), 1) << i;
    ASSERT_EQ(k1->meth->point_get_affine_coordinates(k1, &points[i], nullptr, &y), 1);
    EXPECT_EQ(tessil::ec_felem_equal(k1, &y, &affine[i].Y), 1) << i;
  }
  // A single infinity makes the call fail for the whole batch, not just for its own entry.
  points[2] = zero;
  EXPECT_EQ(k1->meth->jacobian_to_affine_batch(k1, affine.data(), points.data(), points.size()), 0);
  EXPECT_ERRORS({kLibEc, tessil::EC_R_POINT_AT_INFINITY});
}

TEST_F(EcMont, CmpXCoordinate) {
  const EC_GROUP* k1 = tessil::EC_group_secp256k1();
  Ctx ctx(tessil::BN_CTX_new());
  std::mt19937_64 rng(11);
  EC_JACOBIAN inf = {};
  EC_SCALAR r = {};
  // Infinity has no x coordinate, so it must not match even r = 0, the value its zeroed X would
  // suggest. The generic function is checked next to the method's slot throughout, as both must
  // agree.
  EXPECT_EQ(k1->meth->cmp_x_coordinate(k1, &inf, &r), 0);
  EXPECT_EQ(tessil::ec_GFp_simple_cmp_x_coordinate(k1, &inf, &r), 0);
  // A point whose x lies in [n, p): found by trying x = n + t until x^3 + 7 is a square.
  Num x(tessil::BN_dup(&k1->order.N)), rhs(tessil::BN_new()), y(tessil::BN_new());
  // About half of all x give a square, so the search is short. It starts at n + 1, which makes r =
  // x - n a small non-zero number.
  for (;;) {
    tessil::BN_add_word(x.get(), 1);
    tessil::BN_mod_sqr(rhs.get(), x.get(), &k1->field.N, ctx.get());
    tessil::BN_mod_mul(rhs.get(), rhs.get(), x.get(), &k1->field.N, ctx.get());
    tessil::BN_add_word(rhs.get(), 7);
    if (tessil::BN_mod_sqrt(y.get(), rhs.get(), &k1->field.N, ctx.get()) != nullptr) break;
    // A value without a square root leaves an error in the queue, which would break the check for
    // an empty queue at the end.
    tessil::ERR_clear_error();
  }
  EC_JACOBIAN p = {};
  p.X = felem_of(k1, x.get());
  p.Y = felem_of(k1, y.get());
  p.Z = *tessil::ec_felem_one(k1);
  ASSERT_EQ(tessil::ec_GFp_simple_is_on_curve(k1, &p), 1);
  // With a random Z the stored X is no longer the affine x, so the comparison has to bring in Z.
  p = rescale(k1, p, random_felem(k1, rng));
  Num x_mod_n(tessil::BN_new());
  // One subtraction reduces x, because n < x < p < 2n. The stored r is therefore x - n, and the
  // comparison succeeds only if it tries r + n as well as r.
  tessil::BN_sub(x_mod_n.get(), x.get(), &k1->order.N);
  ASSERT_EQ(tessil::ec_bignum_to_scalar(k1, &r, x_mod_n.get()), 1);
  EXPECT_EQ(k1->meth->cmp_x_coordinate(k1, &p, &r), 1);
  EXPECT_EQ(tessil::ec_GFp_simple_cmp_x_coordinate(k1, &p, &r), 1);
  r.words[0] ^= 1;
  EXPECT_EQ(k1->meth->cmp_x_coordinate(k1, &p, &r), 0);
  EXPECT_EQ(tessil::ec_GFp_simple_cmp_x_coordinate(k1, &p, &r), 0);
  // An ordinary point, x < n.
  const EC_JACOBIAN q = rescale(k1, k1->generator.raw, random_felem(k1, rng));
  EC_FELEM qx;
  ASSERT_EQ(k1->meth->point_get_affine_coordinates(k1, &q, &qx, nullptr), 1);
  ASSERT_EQ(tessil::ec_bignum_to_scalar(k1, &r, felem_num(k1, qx).get()), 1);
  EXPECT_EQ(k1->meth->cmp_x_coordinate(k1, &q, &r), 1);
  // Changes the highest word, where the earlier case changed the lowest, so a comparison that
  // stopped short at either end would show.
  r.words[3] ^= 1;
  EXPECT_EQ(k1->meth->cmp_x_coordinate(k1, &q, &r), 0);
  EXPECT_TRUE(ErrorsAre({}));
}

// Sums and doublings of random multiples of G on secp256k1, in Jacobian coordinates with random
// Z, against python3's affine arithmetic and the system libcrypto's EC_POINT_add and
// EC_POINT_dbl.
TEST_F(EcMont, Secp256k1AgainstPythonAffineArithmetic) {
  const EC_GROUP* k1 = tessil::EC_group_secp256k1();
  std::mt19937_64 rng(1571);
  std::string input;
  std::vector<std::pair<Num, Num>> scalars;
  for (int i = 0; i < 24; i++) {
    // These scalars aren't reduced modulo n. Both sides get the same number, and adding n to a
    // scalar doesn't change the multiple.
    Num a = make(random_words(rng, 4)), b = make(random_words(rng, 4));
    if (i == 0) b = num(1);
    // Rebuilt from its words, so that a and b are separate numbers of equal value. The difference
    // A - B in this round is infinity, printed as "inf".
    if (i == 1) b = make(words_of(a.get()));  // a = b: the doubling case inside add
    input += bn_bytes_hex(a.get()) + " " + bn_bytes_hex(b.get()) + "\n";
    scalars.emplace_back(std::move(a), std::move(b));
  }
  // Plain affine double-and-add with None as infinity. add tests for opposite points before equal
  // ones, so the slope's divisor is never 0 modulo p. Each input line gives five fields: A, B, A +
  // B, 2A and A - B. None contains a space, which lets the reader below split them with >>.
  const std::string script = R"(
import sys
p = 2**256 - 2**32 - 977
n = 0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141
G = (0x79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798,
     0x483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8)
def add(P, Q):
    if P is None: return Q
    if Q is None: return P
    if P[0] == Q[0] and (P[1] + Q[1]) % p == 0: return None
    if P == Q: l = 3 * P[0] * P[0] * pow(2 * P[1], -1, p) % p
    else: l = (Q[1] - P[1]) * pow(Q[0] - P[0], -1, p) % p
    x = (l * l - P[0] - Q[0]) % p
    return (x, (l * (P[0] - x) - P[1]) % p)
def mul(k, P):
    R = None
    for bit in bin(k)[2:]:
        R = add(R, R)
        if bit == '1': R = add(R, P)
    return R
def text(P): return 'inf' if P is None else '%x,%x' % P
for line in open(sys.argv[1]):
    a, b = (int(v, 16) for v in line.split())
    A, B = mul(a, G), mul(b, G)
    print(text(A), text(B), text(add(A, B)), text(add(A, A)), text(add(A, (B[0], -B[1] % p))))
)";
  std::istringstream out(python_output(script, input));
  // The output has one line per input line, so this loop must run in the order in which the pairs
  // were written.
  for (const auto& [a, b] : scalars) {
    std::string want_a, want_b, want_sum, want_dbl, want_diff;
    out >> want_a >> want_b >> want_sum >> want_dbl >> want_diff;
    const EC_JACOBIAN A = rescale(k1, scalar_mul(k1, k1->generator.raw, a.get()), random_felem(k1, rng));
    const EC_JACOBIAN B = rescale(k1, scalar_mul(k1, k1->generator.raw, b.get()), random_felem(k1, rng));
    // The multiples are checked before they are used, so a failure further down points at add or
    // dbl and not at scalar_mul.
    EXPECT_EQ(affine_text(k1, A), want_a);
    EXPECT_EQ(affine_text(k1, B), want_b);
    EC_JACOBIAN r;
    k1->meth->add(k1, &r, &A, &B);
    EXPECT_EQ(affine_text(k1, r), want_sum);
    k1->meth->dbl(k1, &r, &A);
    EXPECT_EQ(affine_text(k1, r), want_dbl);
    EC_JACOBIAN minus_b = B;
    tessil::ec_GFp_simple_invert(k1, &minus_b);
    k1->meth->add(k1, &r, &A, &minus_b);
    EXPECT_EQ(affine_text(k1, r), want_diff);
    // The same operations through the system libcrypto.
    const auto comma_a = want_a.find(','), comma_b = want_b.find(',');
    // Splits "x,y" at the comma, which relies on A and B being finite: "inf" has no comma.
    const std::string ax = want_a.substr(0, comma_a), ay = want_a.substr(comma_a + 1);
    const std::string bx = want_b.substr(0, comma_b), by = want_b.substr(comma_b + 1);
    EXPECT_EQ(libcrypto::secp256k1_add(ax, ay, bx, by), want_sum);
    EXPECT_EQ(libcrypto::secp256k1_dbl(ax, ay), want_dbl);
  }
}

}  // namespace
}  // namespace tessil_test
