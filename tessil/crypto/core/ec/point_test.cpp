// Points: the object and its group checks, the setters and the safe-point rule, and the SEC 1
// encodings, checked against python3's affine arithmetic and `openssl ec` on every built-in
// group whose method is in place.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/ec.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/openssl.hpp"

namespace tessil_test {
namespace {

using tessil::EC_POINT;
using tessil::point_conversion_form_t;

// A form's value is also the base of the first encoded byte: 2 plus the parity of y for
// compressed, 4 for uncompressed, 6 plus the parity of y for hybrid.
constexpr auto kCompressed = tessil::POINT_CONVERSION_COMPRESSED;
constexpr auto kUncompressed = tessil::POINT_CONVERSION_UNCOMPRESSED;
constexpr auto kHybrid = tessil::POINT_CONVERSION_HYBRID;

// k G as a point object.
Point multiple_of_g(const EC_GROUP* group, tessil::BN_ULONG k) {
  Point p = new_point(group);
  Num kn = num(static_cast<long long>(k));
  const EC_SCALAR s = scalar_of(group, kn.get());
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so cannot
  // be used in a function that returns one.
  EXPECT_EQ(tessil::ec_point_mul_scalar_base(group, &p->raw, &s), 1);
  return p;
}

// The length of p in bytes, rounded up: a 521-bit p gives 66.
size_t field_len(const EC_GROUP* group) { return tessil::BN_num_bytes(&group->field.N); }

class EcPoint : public CleanErrorQueue {};

TEST_F(EcPoint, ObjectsAndGroupChecks) {
  const EC_GROUP* k1 = tessil::EC_group_secp256k1();
  // Another group: P-256's constants on the generic method.
  auto other = generic_group(tessil::kEcCurveP256);

  EXPECT_EQ(tessil::EC_POINT_new(nullptr), nullptr);
  EXPECT_TRUE(ErrorsAre({{kLibEc, tessil::ERR_R_PASSED_NULL_PARAMETER}}));
  // The expected error is removed so that the next check of the queue sees only what follows it.
  tessil::ERR_clear_error();
  tessil::EC_POINT_free(nullptr);

  // A new point starts at infinity, and infinity passes the curve check.
  Point a = new_point(k1);
  EXPECT_EQ(a->group, k1);  // a built-in group is shared, not copied
  EXPECT_EQ(tessil::EC_POINT_is_at_infinity(k1, a.get()), 1);
  EXPECT_EQ(tessil::EC_POINT_is_on_curve(k1, a.get(), nullptr), 1);

  Point g = multiple_of_g(k1, 1);
  // The comparison gives 0 for equal points, 1 for different ones and -1 on error, so a bare truth
  // test would mistake an error for a difference.
  EXPECT_EQ(tessil::EC_POINT_cmp(k1, g.get(), tessil::EC_GROUP_get0_generator(k1), nullptr), 0);
  EXPECT_EQ(tessil::EC_POINT_cmp(k1, a.get(), g.get(), nullptr), 1);
  EXPECT_EQ(tessil::EC_POINT_copy(a.get(), g.get()), 1);
  EXPECT_EQ(tessil::EC_POINT_cmp(k1, a.get(), g.get(), nullptr), 0);
  // Copying a point onto itself must succeed.
  EXPECT_EQ(tessil::EC_POINT_copy(a.get(), a.get()), 1);
  Point d(tessil::EC_POINT_dup(g.get(), k1));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(tessil::EC_POINT_cmp(k1, d.get(), g.get(), nullptr), 0);
  // Duplicating null gives null but is not an error: the empty queue checked below covers this
  // call too.
  EXPECT_EQ(tessil::EC_POINT_dup(nullptr, k1), nullptr);
  EXPECT_EQ(tessil::EC_POINT_set_to_infinity(k1, d.get()), 1);
  EXPECT_EQ(tessil::EC_POINT_is_at_infinity(k1, d.get()), 1);
  EXPECT_TRUE(ErrorsAre({}));

  // A point of another group is refused everywhere and never touched.
  Point foreign = new_point(&other->group);
  // The foreign point is given a finite value. Left at infinity, it would hide a set_to_infinity
  // call that wrongly went through, since the encoding would be the same before and after.
  foreign->raw = other->group.generator.raw;
  const Bytes before = encode(&other->group, foreign.get(), kUncompressed);
  // The calls are stored as closures over the points above, so one loop can check the result, the
  // queued error and the untouched point for them all. The oct2point row passes only one byte of a
  // longer encoding, which would be refused as badly encoded as well; getting just the group error
  // shows that the group is checked first.
  const std::vector<std::pair<const char*, std::function<int()>>> refusals = {
      {"cmp", [&] { return tessil::EC_POINT_cmp(k1, g.get(), foreign.get(), nullptr); }},
      {"copy", [&] { return tessil::EC_POINT_copy(foreign.get(), g.get()); }},
      {"set_to_infinity", [&] { return tessil::EC_POINT_set_to_infinity(k1, foreign.get()); }},
      {"is_at_infinity", [&] { return tessil::EC_POINT_is_at_infinity(k1, foreign.get()); }},
      {"is_on_curve", [&] { return tessil::EC_POINT_is_on_curve(k1, foreign.get(), nullptr); }},
      {"oct2point",
       [&] { return tessil::EC_POINT_oct2point(k1, foreign.get(), before.data(), 1, nullptr); }},
      {"point2oct",
       [&] {
         // The length is a size_t and is 0 on failure, so it fits the common int result.
         return static_cast<int>(
             tessil::EC_POINT_point2oct(k1, foreign.get(), kUncompressed, nullptr, 0, nullptr));
       }},
      {"set_affine",
       [&] {
         // (1, 1) is not on secp256k1, as 1 differs from 1 + 7. If the group check were missing,
         // the setter would report a different error and overwrite the foreign point.
         Num one = num(1);
         return tessil::EC_POINT_set_affine_coordinates_GFp(k1, foreign.get(), one.get(),
                                                            one.get(), nullptr);
       }},
      {"set_compressed",
       [&] {
         Num one = num(1);
         return tessil::EC_POINT_set_compressed_coordinates_GFp(k1, foreign.get(), one.get(), 0,
                                                                nullptr);
       }},
  };
  for (const auto& [name, call] : refusals) {
    SCOPED_TRACE(name);
    // Only the comparison needs -1 for failure, because its 0 already means equal.
    EXPECT_EQ(call(), std::string(name) == "cmp" ? -1 : 0);
    EXPECT_TRUE(ErrorsAre({{kLibEc, tessil::EC_R_INCOMPATIBLE_OBJECTS}}));
    tessil::ERR_clear_error();
    EXPECT_EQ(encode(&other->group, foreign.get(), kUncompressed), before);
  }
}

TEST_F(EcPoint, EncodingLengthsAndInfinity) {
  struct Row {
    // With L = 32 the rows expect 33, 65 and 65 bytes: the first byte, then x alone or x and y.
    point_conversion_form_t form;
    size_t length;  // in field lengths L, plus one
  } const rows[] = {{kCompressed, 1}, {kUncompressed, 2}, {kHybrid, 2}};
  for (const auto& bg : builtin_groups()) {
    SCOPED_TRACE(bg.name);
    const EC_GROUP* group = bg.get();
    const size_t L = bg.field_bytes;
    EXPECT_EQ(field_len(group), L);
    Point inf = new_point(group);
    Point g = multiple_of_g(group, 1);
    for (const auto& row : rows) {
      // A null buffer asks for the length only, so the size of 0 passed with it is not an error.
      EXPECT_EQ(tessil::EC_POINT_point2oct(group, g.get(), row.form, nullptr, 0, nullptr),
                1 + row.length * L);
      EXPECT_EQ(encode(group, g.get(), row.form).size(), 1 + row.length * L);
      // One byte short: refused, nothing written.
      Bytes buf(1 + row.length * L, 0xaa);
      // The buffer really has the full size and only the stated size is one less, so a write past
      // the stated end would show up in the comparison below instead of corrupting memory.
      EXPECT_EQ(tessil::EC_POINT_point2oct(group, g.get(), row.form, buf.data(), buf.size() - 1,
                                           nullptr),
                0u);
      EXPECT_TRUE(ErrorsAre({{kLibEc, tessil::EC_R_BUFFER_TOO_SMALL}}));
      tessil::ERR_clear_error();
      EXPECT_EQ(buf, Bytes(buf.size(), 0xaa));
    }
    // Infinity is the lone zero byte whatever the form, even an invalid one.
    for (int form : {2, 3, 4, 6, 0}) {
      const auto f = static_cast<point_conversion_form_t>(form);
      EXPECT_EQ(tessil::EC_POINT_point2oct(group, inf.get(), f, nullptr, 0, nullptr), 1u);
      // Two bytes of room for a one-byte encoding: the second must keep its fill value.
      uint8_t b[2] = {0xaa, 0xaa};
      EXPECT_EQ(tessil::EC_POINT_point2oct(group, inf.get(), f, b, sizeof(b), nullptr), 1u);
      EXPECT_EQ(b[0], 0);
      EXPECT_EQ(b[1], 0xaa);
    }
    // Infinity needs one byte, so with a real buffer a size of 0 is too small, unlike the
    // null-buffer query above.
    uint8_t b = 0xaa;
    EXPECT_EQ(tessil::EC_POINT_point2oct(group, inf.get(), kUncompressed, &b, 0, nullptr), 0u);
    EXPECT_TRUE(ErrorsAre({{kLibEc, tessil::EC_R_BUFFER_TOO_SMALL}}));
    tessil::ERR_clear_error();

    // Form 3 does not exist.
    const auto form3 = static_cast<point_conversion_form_t>(3);
    // The byte 3 does begin compressed points with an odd y, but it is not a form a caller can ask
    // for. The form is checked even when only the length is wanted.
    EXPECT_EQ(tessil::EC_POINT_point2oct(group, g.get(), form3, nullptr, 0, nullptr), 0u);
    EXPECT_TRUE(ErrorsAre({{kLibEc, tessil::EC_R_INVALID_FORM}}));
    tessil::ERR_clear_error();
    // 200 bytes exceed the 133 that an uncompressed point over a 521-bit field takes, so the
    // refusal can only come from the form.
    Bytes buf(200, 0xaa);
    EXPECT_EQ(tessil::EC_POINT_point2oct(group, g.get(), form3, buf.data(), buf.size(), nullptr),
              0u);
    EXPECT_EQ(buf, Bytes(200, 0xaa));
    tessil::ERR_clear_error();

    // The byte-string writer gets the same bytes.
    tessil::CBB cbb;
    // The builder starts with no capacity and has to grow as the points are added.
    ASSERT_EQ(tessil::CBB_init(&cbb, 0), 1);
    ASSERT_EQ(tessil::EC_POINT_point2cbb(&cbb, group, g.get(), kCompressed, nullptr), 1);
    ASSERT_EQ(tessil::EC_POINT_point2cbb(&cbb, group, inf.get(), kHybrid, nullptr), 1);
    // The refused form must leave the builder usable and add nothing: finishing still succeeds
    // below, and the output holds just the two earlier encodings.
    EXPECT_EQ(tessil::EC_POINT_point2cbb(&cbb, group, g.get(), form3, nullptr), 0);
    tessil::ERR_clear_error();
    uint8_t* data;
    size_t len;
    // Finishing hands the buffer over to the test, which must free it.
    ASSERT_EQ(tessil::CBB_finish(&cbb, &data, &len), 1);
    Bytes want = encode(group, g.get(), kCompressed);
    // The hybrid encoding of infinity is the single zero byte.
    want.push_back(0);
    EXPECT_EQ(Bytes(data, data + len), want);
    tessil::TESSIL_free(data);
  }
}

// A field element of `len` bytes with the value v (big-endian).
Bytes be_bytes(const tessil::BIGNUM* v, size_t len) {
  Bytes out(len);
  // Pads on the left with zeros to the fixed length and fails if v needs more than len bytes.
  // Encodings need that padding whenever a coordinate has leading zero bytes.
  EXPECT_EQ(tessil::BN_bn2bin_padded(out.data(), len, v), 1);
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The smallest x whose x^3 + a x + b is not a square modulo p.
Num non_residue_x(const EC_GROUP* group) {
  Ctx ctx(tessil::BN_CTX_new());
  Num a(tessil::BN_new()), b(tessil::BN_new()), t(tessil::BN_new()), u(tessil::BN_new());
  EXPECT_EQ(tessil::EC_GROUP_get_curve_GFp(group, nullptr, a.get(), b.get(), nullptr), 1);
  const tessil::BIGNUM* p = &group->field.N;
  // The loop has no upper bound but stops early in practice, as about half of all x give a
  // non-square. The terms are built as x^2, x^3, a x, then summed: with a = 0 and b = 7, x = 1
  // tests 8.
  for (long long x = 1;; x++) {
    Num xn = num(x);
    tessil::BN_mod_sqr(t.get(), xn.get(), p, ctx.get());
    tessil::BN_mod_mul(t.get(), t.get(), xn.get(), p, ctx.get());
    tessil::BN_mod_mul(u.get(), a.get(), xn.get(), p, ctx.get());
    tessil::bn_mod_add_consttime(t.get(), t.get(), u.get(), p, ctx.get());
    tessil::bn_mod_add_consttime(t.get(), t.get(), b.get(), p, ctx.get());
    // For a prime p the Jacobi symbol is -1 exactly for non-squares. It is 0 when the sum is zero,
    // which does have a root, so 0 must not end the search.
    if (tessil::bn_jacobi(t.get(), p, ctx.get()) == -1) {
      return xn;
    }
  }
}

TEST_F(EcPoint, DecodingRefusalsAndTheSafePoint) {
  // What the point holds after a call. Refused compressed inputs, and inputs refused before their
  // form is accepted, leave the old value. Refused uncompressed or hybrid ones leave the
  // generator, so a caller who ignores the result still holds a point on the curve.
  enum class After { kUnchanged, kGenerator, kInfinity, kDecoded };
  for (const auto& bg : builtin_groups()) {
    SCOPED_TRACE(bg.name);
    const EC_GROUP* group = bg.get();
    const size_t L = field_len(group);
    const tessil::BIGNUM* p = &group->field.N;
    // A point with an odd y and one with an even y among the first multiples of G.
    Point odd, even;
    // Starting at 2 keeps G itself out, so a decoded point cannot be mistaken for the generator
    // left by a refusal.
    for (tessil::BN_ULONG k = 2; odd == nullptr || even == nullptr; k++) {
      Point q = multiple_of_g(group, k);
      const Bytes c = encode(group, q.get(), kCompressed);
      (c[0] == 3 ? odd : even) = std::move(q);
    }
    const Bytes u_odd = encode(group, odd.get(), kUncompressed);
    // Without its first byte the encoding is x then y, L bytes each, ready to be put behind other
    // first bytes.
    const Bytes xy_odd(u_odd.begin() + 1, u_odd.end());
    const Bytes x_odd(xy_odd.begin(), xy_odd.begin() + static_cast<long>(L));
    // For a given x only y and p - y satisfy the equation. As y is odd, p - y is even, so another
    // odd value cannot be a root.
    Bytes off_curve = u_odd;
    off_curve.back() ^= 2;  // y + 2 or y - 2 keeps the parity and leaves the curve
    Num pn(tessil::BN_dup(p));
    // p is the smallest value out of range and still fits in L bytes, so only a range check can
    // refuse it, not a length check.
    const Bytes p_bytes = be_bytes(pn.get(), L);
    const Bytes y_odd(xy_odd.begin() + L, xy_odd.end());
    Num nr = non_residue_x(group);

    struct Row {
      const char* name;
      Bytes in;
      // Library and reason pairs in queue order; an empty list also means that the call must
      // succeed.
      std::vector<std::pair<int, int>> errors;
      After after;
    } const rows[] = {
        {"empty", {}, {{kLibEc, tessil::EC_R_BUFFER_TOO_SMALL}}, After::kUnchanged},
        {"infinity", {0}, {}, After::kInfinity},
        {"infinity and a byte", {0, 0}, {{kLibEc, tessil::EC_R_INVALID_ENCODING}},
         After::kUnchanged},
        {"0x05", concat({{5}, xy_odd}), {{kLibEc, tessil::EC_R_INVALID_ENCODING}},
         After::kGenerator},
        {"0x08", concat({{8}, xy_odd}), {{kLibEc, tessil::EC_R_INVALID_ENCODING}},
         After::kUnchanged},
        {"uncompressed one byte short", Bytes(u_odd.begin(), u_odd.end() - 1),
         {{kLibEc, tessil::EC_R_INVALID_ENCODING}}, After::kGenerator},
        {"hybrid with the wrong parity", concat({{6}, xy_odd}),
         {{kLibEc, tessil::EC_R_INVALID_ENCODING}}, After::kGenerator},
        {"hybrid", concat({{7}, xy_odd}), {}, After::kDecoded},
        {"uncompressed x = p", concat({{4}, p_bytes, y_odd}),
         {{kLibEc, tessil::EC_R_DECODE_ERROR}}, After::kGenerator},
        {"uncompressed y = p", concat({{4}, x_odd, p_bytes}),
         {{kLibEc, tessil::EC_R_DECODE_ERROR}}, After::kGenerator},
        {"off the curve", off_curve, {{kLibEc, tessil::EC_R_POINT_IS_NOT_ON_CURVE}},
         After::kGenerator},
        {"compressed x = p", concat({{2}, p_bytes}), {{kLibEc, tessil::EC_R_INVALID_ENCODING}},
         After::kUnchanged},
        {"compressed one byte long", concat({{3}, x_odd, {0}}),
         {{kLibEc, tessil::EC_R_INVALID_ENCODING}}, After::kUnchanged},
        {"compressed without a root", concat({{2}, be_bytes(nr.get(), L)}),
         {{kLibEc, tessil::EC_R_INVALID_COMPRESSED_POINT}}, After::kUnchanged},
        {"compressed", concat({{3}, x_odd}), {}, After::kDecoded},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.name) + ": " + to_hex(row.in));
      // The point starts at 2G, neither the generator nor infinity, so an untouched point can be
      // told from both. The second copy keeps that value for comparison.
      Point pt = multiple_of_g(group, 2);
      Point start = multiple_of_g(group, 2);
      const int ok =
          tessil::EC_POINT_oct2point(group, pt.get(), row.in.data(), row.in.size(), nullptr);
      EXPECT_EQ(ok, row.errors.empty() ? 1 : 0);
      EXPECT_TRUE(ErrorsAre(row.errors));
      tessil::ERR_clear_error();
      // Null stands for infinity here, since no ready-made point object holds it.
      const EC_POINT* want = row.after == After::kUnchanged   ? start.get()
                             : row.after == After::kGenerator ? tessil::EC_GROUP_get0_generator(group)
                             : row.after == After::kDecoded   ? odd.get()
                                                              : nullptr;
      if (want == nullptr) {
        EXPECT_EQ(tessil::EC_POINT_is_at_infinity(group, pt.get()), 1);
      } else {
        EXPECT_EQ(tessil::EC_POINT_cmp(group, pt.get(), want, nullptr), 0);
      }
      // Whatever happened, the point is on the curve.
      EXPECT_EQ(tessil::ec_GFp_simple_is_on_curve(group, &pt->raw), 1);
    }

    // A missing square root is recognised without touching what the caller had queued.
    tessil::ERR_put_error(tessil::ERR_LIB_BN, 0, tessil::BN_R_NOT_A_SQUARE, "caller", 1);
    const Bytes nr_enc = concat({{2}, be_bytes(nr.get(), L)});
    Point pt = new_point(group);
    EXPECT_EQ(tessil::EC_POINT_oct2point(group, pt.get(), nr_enc.data(), nr_enc.size(), nullptr),
              0);
    EXPECT_TRUE(ErrorsAre({{tessil::ERR_LIB_BN, tessil::BN_R_NOT_A_SQUARE},
                           {kLibEc, tessil::EC_R_INVALID_COMPRESSED_POINT}}));
    tessil::ERR_clear_error();
    // x out of range for the setter itself.
    EXPECT_EQ(tessil::EC_POINT_set_compressed_coordinates_GFp(group, pt.get(), p, 0, nullptr), 0);
    EXPECT_TRUE(ErrorsAre({{kLibEc, tessil::EC_R_INVALID_COMPRESSED_POINT}}));
    tessil::ERR_clear_error();
  }
}

TEST_F(EcPoint, AffineSettersAndGetters) {
  for (const auto& bg : builtin_groups()) {
    SCOPED_TRACE(bg.name);
    const EC_GROUP* group = bg.get();
    Point q = multiple_of_g(group, 3);
    Num x(tessil::BN_new()), y(tessil::BN_new());
    ASSERT_EQ(tessil::EC_POINT_get_affine_coordinates_GFp(group, q.get(), x.get(), y.get(),
                                                          nullptr),
              1);
    // Either output may be null, and the other must come out the same as when both are asked for.
    Num x_only(tessil::BN_new()), y_only(tessil::BN_new());
    ASSERT_EQ(tessil::EC_POINT_get_affine_coordinates_GFp(group, q.get(), x_only.get(), nullptr,
                                                          nullptr),
              1);
    ASSERT_EQ(tessil::EC_POINT_get_affine_coordinates_GFp(group, q.get(), nullptr, y_only.get(),
                                                          nullptr),
              1);
    EXPECT_EQ(tessil::BN_cmp(x.get(), x_only.get()), 0);
    EXPECT_EQ(tessil::BN_cmp(y.get(), y_only.get()), 0);

    // The target starts as 2G, so a setter that did nothing would fail the comparison with 3G.
    Point pt = multiple_of_g(group, 2);
    Point two = multiple_of_g(group, 2);
    ASSERT_EQ(tessil::EC_POINT_set_affine_coordinates_GFp(group, pt.get(), x.get(), y.get(),
                                                          nullptr),
              1);
    EXPECT_EQ(tessil::EC_POINT_cmp(group, pt.get(), q.get(), nullptr), 0);

    // A null coordinate leaves the point alone; a bad value leaves the generator.
    Num y_plus_1(tessil::BN_dup(y.get()));
    // With x fixed only y and p - y are on the curve, so y + 1 is off it unless y = (p - 1) / 2.
    tessil::BN_add_word(y_plus_1.get(), 1);
    // The magnitude 1 is in range, so only a check of the sign can refuse this value.
    Num minus_one = num(-1);
    struct Row {
      const char* name;
      const tessil::BIGNUM* x;
      const tessil::BIGNUM* y;
      int reason;
      bool generator;
    } const rows[] = {
        {"null y", x.get(), nullptr, tessil::ERR_R_PASSED_NULL_PARAMETER, false},
        {"null x", nullptr, y.get(), tessil::ERR_R_PASSED_NULL_PARAMETER, false},
        {"x = p", &group->field.N, y.get(), tessil::EC_R_BIGNUM_OUT_OF_RANGE, true},
        {"y = -1", x.get(), minus_one.get(), tessil::EC_R_BIGNUM_OUT_OF_RANGE, true},
        {"off the curve", x.get(), y_plus_1.get(), tessil::EC_R_POINT_IS_NOT_ON_CURVE, true},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      // Back to 2G before each row. Otherwise a generator left by one row would carry over, and a
      // later row could pass without having done anything itself.
      ASSERT_EQ(tessil::EC_POINT_copy(pt.get(), two.get()), 1);
      EXPECT_EQ(tessil::EC_POINT_set_affine_coordinates_GFp(group, pt.get(), row.x, row.y,
                                                            nullptr),
                0);
      EXPECT_TRUE(ErrorsAre({{kLibEc, row.reason}}));
      tessil::ERR_clear_error();
      // Rows that fail on a null argument keep 2G; rows with a bad value must end at the
      // generator.
      EXPECT_EQ(tessil::EC_POINT_cmp(group, pt.get(),
                                     row.generator ? tessil::EC_GROUP_get0_generator(group)
                                                   : two.get(),
                                     nullptr),
                0);
    }

    // Infinity has no affine coordinates.
    Point inf = new_point(group);
    // x is compared again further down, so this refused call must leave it as it was.
    EXPECT_EQ(tessil::EC_POINT_get_affine_coordinates_GFp(group, inf.get(), x.get(), y.get(),
                                                          nullptr),
              0);
    EXPECT_TRUE(ErrorsAre({{kLibEc, tessil::EC_R_POINT_AT_INFINITY}}));
    tessil::ERR_clear_error();

    // The x-coordinate as bytes needs the whole field length.
    const size_t L = field_len(group);
    uint8_t out[tessil::EC_MAX_BYTES];
    size_t out_len = 0;
    // The stated size is one byte short although the array is large enough, so the refusal rests
    // on the argument alone.
    EXPECT_EQ(tessil::ec_get_x_coordinate_as_bytes(group, out, &out_len, L - 1, &q->raw), 0);
    EXPECT_TRUE(ErrorsAre({{kLibEc, tessil::EC_R_BUFFER_TOO_SMALL}}));
    tessil::ERR_clear_error();
    ASSERT_EQ(tessil::ec_get_x_coordinate_as_bytes(group, out, &out_len, L, &q->raw), 1);
    // The output keeps its leading zeros: it is L bytes long even for a small x.
    EXPECT_EQ(Bytes(out, out + out_len), be_bytes(x.get(), L));
    EXPECT_EQ(tessil::ec_get_x_coordinate_as_bytes(group, out, &out_len, L, &inf->raw), 0);
    EXPECT_TRUE(ErrorsAre({{kLibEc, tessil::EC_R_POINT_AT_INFINITY}}));
    tessil::ERR_clear_error();
  }
}

// Random multiples of G: python3 gives the three encodings, which must decode to the same point
// and come back byte for byte.
TEST_F(EcPoint, EncodingsAgainstPython) {
  // A fixed seed gives the same scalars on every run, so a failure can be repeated.
  std::mt19937_64 rng(1581);
  for (const auto& bg : builtin_groups()) {
    SCOPED_TRACE(bg.name);
    const EC_GROUP* group = bg.get();
    std::string input;
    std::vector<Num> scalars;
    // Twenty scalars go to python3 in one batch, one hex number a line, so the interpreter starts
    // once per group rather than once per scalar.
    for (int i = 0; i < 20; i++) {
      scalars.push_back(random_below_order(group, rng));
      input += bn_bytes_hex(scalars.back().get()) + "\n";
    }
    // The script prints three words per scalar: compressed, uncompressed and hybrid. The parity
    // bit goes into the first byte, so an even y gives 02 and 06, an odd y 03 and 07. L rounds the
    // bit length up, (521 + 7) // 8 = 66, and pads both coordinates to it.
    const std::string script = "C = curve('" + std::string(bg.python_name) + "')\n" + R"(
L = (C[0].bit_length() + 7) // 8
for line in open(sys.argv[1]):
    x, y = mul(C, int(line, 16), C[4])
    xb, yb = x.to_bytes(L, 'big').hex(), y.to_bytes(L, 'big').hex()
    print('%02x%s' % (2 + (y & 1), xb), '04' + xb + yb, '%02x%s%s' % (6 + (y & 1), xb, yb))
)";
    std::istringstream out(python_curves_output(script, input));
    for (const auto& k : scalars) {
      std::string c, u, h;
      // The output has the order of the input lines, so the n-th triple belongs to the n-th
      // scalar.
      out >> c >> u >> h;
      const EC_SCALAR s = scalar_of(group, k.get());
      Point want = new_point(group);
      ASSERT_EQ(tessil::ec_point_mul_scalar_base(group, &want->raw, &s), 1);
      for (const auto& [text, form] : {std::pair{c, kCompressed}, {u, kUncompressed},
                                       {h, kHybrid}}) {
        const Bytes enc = from_hex(text);
        Point got = new_point(group);
        ASSERT_EQ(tessil::EC_POINT_oct2point(group, got.get(), enc.data(), enc.size(), nullptr),
                  1)
            << text;
        EXPECT_EQ(tessil::EC_POINT_cmp(group, got.get(), want.get(), nullptr), 0) << text;
        // The multiplied point is encoded, not the decoded one, so this checks the encoder without
        // relying on the decoder.
        EXPECT_EQ(to_hex(encode(group, want.get(), form)), text);
      }
    }
  }
}

// Keys made by openssl, fifty in all spread over the groups: its compressed and uncompressed
// public points decode to one point that encodes back to each of them.
TEST_F(EcPoint, EncodingsAgainstOpenssl) {
  const size_t groups = builtin_groups().size();
  // Rounds up so that the total is never below fifty: 4 groups give (50 + 3) / 4 = 13 keys each,
  // 52 in all.
  const int per_group = static_cast<int>((50 + groups - 1) / groups);
  for (const auto& bg : builtin_groups()) {
    SCOPED_TRACE(bg.name);
    const EC_GROUP* group = bg.get();
    const size_t L = field_len(group);
    // The arguments after the script become $0 to $4: a name for the shell, the key count, the
    // curve, and the compressed and uncompressed lengths. In the DER public key the point comes
    // last, so tail keeps just its bytes, 1 + L or 1 + 2L of them, and od turns them into hex.
    // Each key yields two output lines, compressed first. The keys are new on every run, so the
    // decoding checks print the text when they fail.
    const std::string out = test_support::output_of(
        {"/bin/sh", "-c",
         "d=$(mktemp -d) && for i in $(seq \"$1\"); do openssl ecparam -name \"$2\" -genkey -noout -out \"$d/k.pem\" && "
         "for f in \"compressed:$3\" \"uncompressed:$4\"; do "
         "openssl ec -in \"$d/k.pem\" -pubout -outform DER -conv_form \"${f%:*}\" 2>/dev/null | "
         "tail -c \"${f#*:}\" | od -An -v -tx1 | tr -d ' \\n'; echo; done; done; rm -rf \"$d\"",
         "sh", std::to_string(per_group), bg.openssl_name, std::to_string(1 + L), std::to_string(1 + 2 * L)});
    std::istringstream lines(out);
    std::string c, u;
    int keys = 0;
    while (lines >> c >> u) {
      keys++;
      // Holds the point decoded from the compressed form; the uncompressed one must match it.
      Point first;
      for (const auto& [text, form] : {std::pair{c, kCompressed}, {u, kUncompressed}}) {
        const Bytes enc = from_hex(text);
        Point got = new_point(group);
        ASSERT_EQ(tessil::EC_POINT_oct2point(group, got.get(), enc.data(), enc.size(), nullptr),
                  1)
            << text;
        if (first == nullptr) {
          first = std::move(got);
        } else {
          EXPECT_EQ(tessil::EC_POINT_cmp(group, got.get(), first.get(), nullptr), 0);
        }
        // Encoding this one point in both forms also checks the y recovered from its parity bit,
        // as the uncompressed text contains y in full.
        EXPECT_EQ(to_hex(encode(group, first.get(), form)), text);
      }
    }
    // If openssl failed, the output would be empty and the loop would check nothing; the count
    // makes that a failure.
    EXPECT_EQ(keys, per_group);
  }
}

}  // namespace
}  // namespace tessil_test
