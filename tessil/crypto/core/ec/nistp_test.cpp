// The shared Jacobian layer of the a = -3 curves and the curve methods built on it (P-384 and
// P-521), row by row for each curve: the layer's edge cases, the generator table entry by entry
// and the processor paths; the method rows for these and P-256's method: conversions and the
// x-coordinate check, multiplications against python3 and the system libcrypto, Wycheproof's
// ECDH points and the constant-time cases; and P-521's plain-form rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/ec/ec_nistp.hpp"
#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/cpu.hpp"
#include "tessil/test/ec.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

namespace tessil_test {
namespace {

using tessil::ec_nistp_felem;
using tessil::ec_nistp_meth;
using limb = tessil::ec_nistp_felem_limb;


struct NistpCurve {
  const char* name;
  const EC_GROUP* (*group)();
  const ec_nistp_meth* (*methods)();
  const tessil::EC_METHOD* (*method)();
  const char* python_name;
  const char* openssl_name;
  const char* wycheproof_name;
  int random_multiplications;
};
// The method rows run on every curve below; P-256 has its own kernels instead of the shared
// layer (no `methods`).
const NistpCurve kMethodCurves[] = {
    {"P-384", tessil::EC_group_p384, tessil::p384_methods, tessil::EC_GFp_nistp384_method,
     "P384", "secp384r1", "secp384r1", 2000},
    {"P-521", tessil::EC_group_p521, tessil::p521_methods, tessil::EC_GFp_nistp521_method,
     "P521", "secp521r1", "secp521r1", 1000},
    {"P-256", tessil::EC_group_p256, nullptr, tessil::EC_GFp_nistz256_method, "P256",
     "prime256v1", "secp256r1", 2000},
};
// The curves on the shared layer.
const std::span<const NistpCurve> kNistpCurves(kMethodCurves, 2);

// A point of the layer (three coordinates of n limbs) as the group's Jacobian point.
EC_JACOBIAN jacobian(const ec_nistp_meth* ctx, const limb* x, const limb* y, const limb* z) {
  EC_JACOBIAN p = {};
  const size_t n = ctx->felem_num_limbs;
  std::copy(x, x + n, p.X.words);
  std::copy(y, y + n, p.Y.words);
  std::copy(z, z + n, p.Z.words);
  return p;
}

struct LayerPoint {
  ec_nistp_felem x = {0}, y = {0}, z = {0};
};
bool same_limbs(const ec_nistp_meth* ctx, const LayerPoint& a, const LayerPoint& b) {
  const size_t n = ctx->felem_num_limbs;
  return std::equal(a.x, a.x + n, b.x) && std::equal(a.y, a.y + n, b.y) &&
         std::equal(a.z, a.z + n, b.z);
}

LayerPoint base_mul(const ec_nistp_meth* ctx, const EC_GROUP* group, const tessil::BIGNUM* k) {
  LayerPoint r;
  const EC_SCALAR s = scalar_of(group, k);
  tessil::ec_nistp_scalar_mul_base(ctx, r.x, r.y, r.z, &s);
  return r;
}

std::string text(const ec_nistp_meth* ctx, const EC_GROUP* group, const LayerPoint& p) {
  return affine_text(group, jacobian(ctx, p.x, p.y, p.z));
}

bool is_zero(const ec_nistp_meth* ctx, const limb* v) {
  return std::all_of(v, v + ctx->felem_num_limbs, [](limb w) { return w == 0; });
}

class EcNistp : public CleanErrorQueue {};

TEST_F(EcNistp, JacobianLayerRows) {
  std::mt19937_64 rng(1601);
  for (const auto& c : kNistpCurves) {
    SCOPED_TRACE(c.name);
    const EC_GROUP* group = c.group();
    const ec_nistp_meth* ctx = c.methods();
    const size_t n = ctx->felem_num_limbs;
    const std::string g_text = affine_text(group, group->generator.raw);
    EC_JACOBIAN minus_g = group->generator.raw;
    tessil::ec_GFp_simple_invert(group, &minus_g);

    // Scalar 0 is recoded as 1 and corrected by G: infinity. 1 and n - 1 give G and -G.
    Num zero = num(0), one = num(1);
    Num n_minus_1(tessil::BN_dup(&group->order.N));
    tessil::BN_sub_word(n_minus_1.get(), 1);
    EXPECT_TRUE(is_zero(ctx, base_mul(ctx, group, zero.get()).z));
    EXPECT_EQ(text(ctx, group, base_mul(ctx, group, one.get())), g_text);
    EXPECT_EQ(text(ctx, group, base_mul(ctx, group, n_minus_1.get())),
              affine_text(group, minus_g));
    // An even scalar and the odd one after it differ by G.
    for (int i = 0; i < 8; i++) {
      Num k = random_below_order(group, rng);
      if (tessil::BN_is_odd(k.get())) tessil::BN_sub_word(k.get(), 1);
      Num k1(tessil::BN_dup(k.get()));
      tessil::BN_add_word(k1.get(), 1);
      LayerPoint even = base_mul(ctx, group, k.get());
      const LayerPoint odd = base_mul(ctx, group, k1.get());
      tessil::ec_nistp_point_add(ctx, even.x, even.y, even.z, even.x, even.y, even.z, 1,
                                 group->generator.raw.X.words, group->generator.raw.Y.words,
                                 ctx->felem_one);
      EXPECT_EQ(text(ctx, group, even), text(ctx, group, odd));
    }

    Num five = num(5), nine = num(9);
    const LayerPoint P = base_mul(ctx, group, five.get());
    const LayerPoint Q = base_mul(ctx, group, nine.get());
    ASSERT_FALSE(is_zero(ctx, P.z));
    // Infinity with junk in X and Y on either side, or both.
    LayerPoint inf = P;
    std::fill(inf.z, inf.z + 9, 0);
    auto add = [&](const LayerPoint& a, const LayerPoint& b, int mixed = 0) {
      LayerPoint r;
      tessil::ec_nistp_point_add(ctx, r.x, r.y, r.z, a.x, a.y, a.z, mixed, b.x, b.y, b.z);
      return r;
    };
    auto dbl = [&](const LayerPoint& a) {
      LayerPoint r;
      tessil::ec_nistp_point_double(ctx, r.x, r.y, r.z, a.x, a.y, a.z);
      return r;
    };
    EXPECT_TRUE(same_limbs(ctx, add(inf, Q), Q));
    EXPECT_TRUE(same_limbs(ctx, add(P, inf), P));
    EXPECT_TRUE(same_limbs(ctx, add(inf, inf), inf));
    EXPECT_EQ(text(ctx, group, add(P, P)), text(ctx, group, dbl(P)));
    EXPECT_TRUE(is_zero(ctx, dbl(inf).z));
    LayerPoint minus_p = P;
    ctx->felem_neg(minus_p.y, P.y);
    EXPECT_TRUE(is_zero(ctx, add(P, minus_p).z));
    // Mixed addition of an affine point equals the general one.
    EC_FELEM qx, qy;
    const EC_JACOBIAN qj = jacobian(ctx, Q.x, Q.y, Q.z);
    ASSERT_EQ(group->meth->point_get_affine_coordinates(group, &qj, &qx, &qy), 1);
    LayerPoint q_affine;
    std::copy(qx.words, qx.words + n, q_affine.x);
    std::copy(qy.words, qy.words + n, q_affine.y);
    std::copy(ctx->felem_one, ctx->felem_one + n, q_affine.z);
    EXPECT_EQ(text(ctx, group, add(P, q_affine, 1)), text(ctx, group, add(P, q_affine, 0)));
    EXPECT_EQ(text(ctx, group, add(P, q_affine, 1)), text(ctx, group, add(P, Q)));
    EXPECT_TRUE(same_limbs(ctx, add(inf, q_affine, 1), q_affine));
    // Results written over the first input.
    LayerPoint in_place = P;
    tessil::ec_nistp_point_add(ctx, in_place.x, in_place.y, in_place.z, in_place.x, in_place.y,
                               in_place.z, 0, Q.x, Q.y, Q.z);
    EXPECT_TRUE(same_limbs(ctx, in_place, add(P, Q)));
    in_place = P;
    tessil::ec_nistp_point_double(ctx, in_place.x, in_place.y, in_place.z, in_place.x,
                                  in_place.y, in_place.z);
    EXPECT_TRUE(same_limbs(ctx, in_place, dbl(P)));

    // The public double multiplication with either scalar zero, and both.
    Num a = random_below_order(group, rng), b = random_below_order(group, rng);
    const EC_SCALAR sa = scalar_of(group, a.get()), sb = scalar_of(group, b.get());
    const EC_SCALAR s0 = scalar_of(group, zero.get());
    const EC_JACOBIAN pj = jacobian(ctx, P.x, P.y, P.z);
    EC_JACOBIAN want;
    group->meth->mul(group, &want, &pj, &sb);
    LayerPoint r;
    tessil::ec_nistp_scalar_mul_public(ctx, r.x, r.y, r.z, &s0, P.x, P.y, P.z, &sb);
    EXPECT_EQ(text(ctx, group, r), affine_text(group, want));
    group->meth->mul_base(group, &want, &sa);
    r = LayerPoint();
    tessil::ec_nistp_scalar_mul_public(ctx, r.x, r.y, r.z, &sa, P.x, P.y, P.z, &s0);
    EXPECT_EQ(text(ctx, group, r), affine_text(group, want));
    LayerPoint untouched;
    std::fill(untouched.x, untouched.x + 9, 0x55);
    r = untouched;
    tessil::ec_nistp_scalar_mul_public(ctx, r.x, r.y, r.z, &s0, P.x, P.y, P.z, &s0);
    EXPECT_TRUE(same_limbs(ctx, r, untouched));

    // Packing and splitting.
    limb packed[27];
    tessil::ec_nistp_coordinates_to_point(packed, P.x, P.y, P.z, n);
    LayerPoint split;
    tessil::ec_nistp_point_to_coordinates(split.x, split.y, split.z, packed, n);
    EXPECT_TRUE(same_limbs(ctx, split, P));
  }
}

TEST_F(EcNistp, MethodConversionsAndXCoordinateCheck) {
  std::mt19937_64 rng(1602);
  for (const auto& c : kMethodCurves) {
    SCOPED_TRACE(c.name);
    const EC_GROUP* group = c.group();
    const tessil::EC_METHOD* meth = group->meth;
    EXPECT_EQ(meth, c.method());
    EXPECT_EQ(group, tessil::EC_GROUP_new_by_curve_name(group->curve_name));

    // The tables are built once, whoever asks first.
    std::vector<std::thread> threads;
    std::vector<const void*> seen(16 * 2);
    for (size_t i = 0; i < 16; i++) {
      threads.emplace_back([&, i] {
        seen[2 * i] = c.method();
        seen[2 * i + 1] = c.methods != nullptr ? c.methods() : nullptr;
      });
    }
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < 16; i++) {
      EXPECT_EQ(seen[2 * i], c.method());
      EXPECT_EQ(seen[2 * i + 1], c.methods != nullptr ? c.methods() : nullptr);
    }

    // Affine coordinates do not depend on the Jacobian scale; either output alone.
    Num k = random_below_order(group, rng);
    const EC_SCALAR s = scalar_of(group, k.get());
    EC_JACOBIAN p;
    meth->mul_base(group, &p, &s);
    const EC_JACOBIAN scaled = rescale(group, p, random_felem(group, rng));
    EC_FELEM x1, y1, x2, y2, x3 = {}, y3 = {};
    ASSERT_EQ(meth->point_get_affine_coordinates(group, &p, &x1, &y1), 1);
    ASSERT_EQ(meth->point_get_affine_coordinates(group, &scaled, &x2, &y2), 1);
    ASSERT_EQ(meth->point_get_affine_coordinates(group, &scaled, &x3, nullptr), 1);
    ASSERT_EQ(meth->point_get_affine_coordinates(group, &scaled, nullptr, &y3), 1);
    for (const EC_FELEM* f : {&x2, &x3}) EXPECT_TRUE(tessil::ec_felem_equal(group, &x1, f));
    for (const EC_FELEM* f : {&y2, &y3}) EXPECT_TRUE(tessil::ec_felem_equal(group, &y1, f));
    EXPECT_EQ(meth->point_get_affine_coordinates(group, &scaled, nullptr, nullptr), 1);
    // Infinity (any X and Y with Z = 0): an error, the outputs untouched.
    EC_JACOBIAN inf = p;
    inf.Z = {};
    const EC_FELEM x_before = x3, y_before = y3;
    EXPECT_EQ(meth->point_get_affine_coordinates(group, &inf, &x3, &y3), 0);
    EXPECT_TRUE(ErrorsAre({{kLibEc, tessil::EC_R_POINT_AT_INFINITY}}));
    tessil::ERR_clear_error();
    EXPECT_EQ(std::memcmp(&x3, &x_before, sizeof(x3)), 0);
    EXPECT_EQ(std::memcmp(&y3, &y_before, sizeof(y3)), 0);

    // Field bytes: exactly L bytes below p.
    const size_t L = tessil::BN_num_bytes(&group->field.N);
    uint8_t bytes[tessil::EC_MAX_BYTES + 1];
    size_t len;
    meth->felem_to_bytes(group, bytes, &len, &x1);
    EXPECT_EQ(len, L);
    EC_FELEM back;
    ASSERT_EQ(meth->felem_from_bytes(group, &back, bytes, len), 1);
    EXPECT_TRUE(tessil::ec_felem_equal(group, &back, &x1));
    tessil::BN_bn2bin_padded(bytes, L, &group->field.N);
    const EC_FELEM before = back;
    for (size_t bad_len : {L, L - 1, L + 1}) {
      EXPECT_EQ(meth->felem_from_bytes(group, &back, bytes, bad_len), 0) << bad_len;
      EXPECT_TRUE(ErrorsAre({{kLibEc, tessil::EC_R_DECODE_ERROR}}));
      tessil::ERR_clear_error();
      // The P-384 method parses into a temporary; the generic routines may leave the output
      // partly written.
      if (std::string(c.name) == "P-384") {
        EXPECT_EQ(std::memcmp(&back, &before, sizeof(back)), 0);
      }
    }

    // Both scalars zero: infinity.
    const EC_SCALAR zero = {};
    EC_JACOBIAN r = p;
    meth->mul_public(group, &r, &zero, &p, &zero);
    EXPECT_EQ(tessil::ec_GFp_simple_is_at_infinity(group, &r), 1);
  }
}

// The x-coordinate check: r equal to x mod n, the second comparison for x in [n, p), and r + n
// at or above p refused.
TEST_F(EcNistp, XCoordinateCheck) {
  std::mt19937_64 rng(1603);
  for (const auto& c : kMethodCurves) {
    SCOPED_TRACE(c.name);
    const EC_GROUP* group = c.group();
    const tessil::EC_METHOD* meth = group->meth;
    // The first x at or above n with a point on the curve, from python3.
    const std::string script = "C = curve('" + std::string(c.python_name) + "')\n" + R"(
p, n, a, b, G = C
x = n
while True:
    t = (x ** 3 + a * x + b) % p
    y = pow(t, (p + 1) // 4, p)
    if y * y % p == t:
        break
    x += 1
print('%x %x %x' % (x, y, x - n))
)";
    std::istringstream out(python_curves_output(script, ""));
    std::string xs, ys, rs;
    out >> xs >> ys >> rs;
    tessil::EC_POINT* pt = tessil::EC_POINT_new(group);
    Num x = hex_num(xs), y = hex_num(ys), rn = hex_num(rs);
    ASSERT_EQ(tessil::EC_POINT_set_affine_coordinates_GFp(group, pt, x.get(), y.get(), nullptr),
              1);
    const EC_JACOBIAN high = rescale(group, pt->raw, random_felem(group, rng));
    tessil::EC_POINT_free(pt);
    const EC_SCALAR r_high = scalar_of(group, rn.get());
    EXPECT_EQ(meth->cmp_x_coordinate(group, &high, &r_high), 1);

    Num k = random_below_order(group, rng);
    const EC_SCALAR s = scalar_of(group, k.get());
    EC_JACOBIAN p;
    meth->mul_base(group, &p, &s);
    EC_SCALAR r;
    ASSERT_EQ(tessil::ec_get_x_coordinate_as_scalar(group, &r, &p), 1);
    EXPECT_EQ(meth->cmp_x_coordinate(group, &p, &r), 1);
    EC_SCALAR r_other = r;
    r_other.words[0] ^= 1;
    EXPECT_EQ(meth->cmp_x_coordinate(group, &p, &r_other), 0);
    // r + n >= p: no second comparison can match.
    Num p_minus_n(tessil::BN_dup(&group->field.N));
    tessil::BN_sub(p_minus_n.get(), p_minus_n.get(), &group->order.N);
    const EC_SCALAR r_top = scalar_of(group, p_minus_n.get());
    EXPECT_EQ(meth->cmp_x_coordinate(group, &p, &r_top), 0);
    EXPECT_EQ(meth->cmp_x_coordinate(group, &high, &r_top), 0);
    EC_JACOBIAN inf = {};
    EXPECT_EQ(meth->cmp_x_coordinate(group, &inf, &r), 0);
    EXPECT_TRUE(ErrorsAre({}));
  }
}

// Every entry of the generator comb, against python3-cryptography.
TEST_F(EcNistp, GeneratorTableEntryByEntry) {
  for (const auto& c : kNistpCurves) {
    SCOPED_TRACE(c.name);
    const EC_GROUP* group = c.group();
    const ec_nistp_meth* ctx = c.methods();
    const size_t n = ctx->felem_num_limbs;
    const size_t digits = (ctx->felem_num_bits + 4) / 5;
    const size_t subtables = (digits - 1) / 4 + 1;
    const std::string script = "name = '" + std::string(c.python_name) + "'\n" + R"(
for k in range(int(open(sys.argv[1]).read())):
    for m in range(16):
        print(text(pub(name, (2 * m + 1) << (20 * k))))
)";
    std::istringstream out(python_curves_output(script, std::to_string(subtables)));
    for (size_t k = 0; k < subtables; k++) {
      for (size_t m = 0; m < 16; m++) {
        const limb* entry = &ctx->scalar_mul_base_table[(k * 16 + m) * 2 * n];
        std::string want;
        out >> want;
        EXPECT_EQ(affine_text(group, jacobian(ctx, entry, entry + n, ctx->felem_one)), want)
            << "subtable " << k << " entry " << m;
      }
    }
  }
}

// The base, variable-point and public multiplications for random scalars against python3 and
// the system libcrypto's EC_POINT_mul.
TEST_F(EcNistp, MultiplicationsAgainstPythonAndLibcrypto) {
  std::mt19937_64 rng(1604);
  for (const auto& c : kMethodCurves) {
    SCOPED_TRACE(c.name);
    const EC_GROUP* group = c.group();
    const tessil::EC_METHOD* meth = group->meth;
    struct Row {
      Num a, b, m;
    };
    std::vector<Row> rows;
    std::string input;
    for (int i = 0; i < c.random_multiplications; i++) {
      Row r{random_below_order(group, rng), random_below_order(group, rng),
            random_below_order(group, rng)};
      if (i == 0) r.a = num(0);
      if (i == 1) r.b = num(0);
      input += bn_bytes_hex(r.a.get()) + " " + bn_bytes_hex(r.b.get()) + " " + bn_bytes_hex(r.m.get()) + "\n";
      rows.push_back(std::move(r));
    }
    const std::string script = "name = '" + std::string(c.python_name) + "'\n" + R"(
n = curve(name)[1]
for line in open(sys.argv[1]):
    a, b, m = (int(v, 16) for v in line.split())
    print(text(pub(name, m)), text(pub(name, a)), text(pub(name, a * m)), text(pub(name, a + b * m)))
)";
    std::istringstream out(python_curves_output(script, input));
    for (const auto& row : rows) {
      std::string want_q, want_base, want_var, want_pub;
      out >> want_q >> want_base >> want_var >> want_pub;
      const EC_SCALAR a = scalar_of(group, row.a.get()), b = scalar_of(group, row.b.get()),
                      m = scalar_of(group, row.m.get());
      EC_JACOBIAN q, r;
      meth->mul_base(group, &q, &m);
      ASSERT_EQ(affine_text(group, q), want_q);
      const auto [qx, qy] = split_text(want_q);
      const std::string ah = lower_hex(row.a.get()), bh = lower_hex(row.b.get());
      meth->mul_base(group, &r, &a);
      EXPECT_EQ(affine_text(group, r), want_base) << ah;
      EXPECT_EQ(libcrypto::ec_mul(c.openssl_name, ah, "", "", ""), want_base);
      meth->mul(group, &r, &q, &a);
      EXPECT_EQ(affine_text(group, r), want_var) << ah;
      EXPECT_EQ(libcrypto::ec_mul(c.openssl_name, "", qx, qy, ah), want_var);
      meth->mul_public(group, &r, &a, &q, &b);
      EXPECT_EQ(affine_text(group, r), want_pub) << ah << " " << bh;
      EXPECT_EQ(libcrypto::ec_mul(c.openssl_name, ah, qx, qy, bh), want_pub);
    }
  }
}

TEST_F(EcNistp, WycheproofEcdhPoints) {
  for (const auto& c : kMethodCurves) {
    SCOPED_TRACE(c.name);
    const std::string prefix = "ecdh_" + std::string(c.wycheproof_name);
    check_wycheproof_ecdh(c.group(), prefix + "_test.json", /*spki=*/true);
    check_wycheproof_ecdh(c.group(), prefix + "_ecpoint_test.json", /*spki=*/false);
  }
}

// P-521's plain form: the conversions clear the element's last 6 bytes, a point with Z = 1 is
// already affine, products of values near p are fully reduced, and the generator's multiples
// by 0, 1 and n - 1 through the method.
TEST_F(EcNistp, P521PlainFormRows) {
  const EC_GROUP* group = tessil::EC_group_p521();
  const tessil::EC_METHOD* meth = group->meth;
  Num p_minus_1(tessil::BN_dup(&group->field.N)), two = num(2);
  tessil::BN_sub_word(p_minus_1.get(), 1);
  const EC_FELEM a = felem_of(group, p_minus_1.get()), b = felem_of(group, two.get());
  EC_FELEM r;
  const auto top_bytes_zero = [](const EC_FELEM& f) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(f.words);
    return std::all_of(bytes + 66, bytes + 72, [](uint8_t v) { return v == 0; });
  };
  std::memset(&r, 0xff, sizeof(r));
  meth->felem_mul(group, &r, &a, &a);  // (p - 1)^2 = 1
  EXPECT_TRUE(top_bytes_zero(r));
  EXPECT_EQ(lower_hex(felem_num(group, r).get()), "1");
  std::memset(&r, 0xff, sizeof(r));
  meth->felem_sqr(group, &r, &a);
  EXPECT_TRUE(top_bytes_zero(r));
  EXPECT_EQ(lower_hex(felem_num(group, r).get()), "1");
  meth->felem_mul(group, &r, &a, &b);  // -2
  Num p_minus_2(tessil::BN_dup(p_minus_1.get()));
  tessil::BN_sub_word(p_minus_2.get(), 1);
  EXPECT_EQ(tessil::BN_cmp(felem_num(group, r).get(), p_minus_2.get()), 0);

  // Points written by the method: garbage above byte 66 is gone.
  EC_JACOBIAN out;
  std::memset(&out, 0xff, sizeof(out));
  meth->dbl(group, &out, &group->generator.raw);
  EXPECT_TRUE(top_bytes_zero(out.X) && top_bytes_zero(out.Y) && top_bytes_zero(out.Z));

  EC_FELEM x, y;
  ASSERT_EQ(meth->point_get_affine_coordinates(group, &group->generator.raw, &x, &y), 1);
  EXPECT_TRUE(tessil::ec_felem_equal(group, &x, &group->generator.raw.X));
  EXPECT_TRUE(tessil::ec_felem_equal(group, &y, &group->generator.raw.Y));

  Num zero = num(0), one = num(1), n_minus_1(tessil::BN_dup(&group->order.N));
  tessil::BN_sub_word(n_minus_1.get(), 1);
  EC_JACOBIAN minus_g = group->generator.raw;
  tessil::ec_GFp_simple_invert(group, &minus_g);
  const EC_SCALAR s0 = scalar_of(group, zero.get()), s1 = scalar_of(group, one.get()),
                  sn1 = scalar_of(group, n_minus_1.get());
  meth->mul_base(group, &out, &s0);
  EXPECT_EQ(tessil::ec_GFp_simple_is_at_infinity(group, &out), 1);
  meth->mul_base(group, &out, &s1);
  EXPECT_EQ(affine_text(group, out), affine_text(group, group->generator.raw));
  meth->mul_base(group, &out, &sn1);
  EXPECT_EQ(affine_text(group, out), affine_text(group, minus_g));
  meth->mul(group, &out, &group->generator.raw, &sn1);
  EXPECT_EQ(affine_text(group, out), affine_text(group, minus_g));
}

// The three multiplications of one curve on fixed and random scalars, as affine text.
std::vector<std::string> run_multiplications(const NistpCurve& c) {
  const EC_GROUP* group = c.group();
  const tessil::EC_METHOD* meth = group->meth;
  std::mt19937_64 rng(1605);
  std::vector<Num> scalars;
  for (long long k : {0, 1, 2, 0x7fffffff}) scalars.push_back(num(k));
  for (int i = 0; i < 6; i++) scalars.push_back(random_below_order(group, rng));
  Num seven = num(7);
  const EC_SCALAR s7 = scalar_of(group, seven.get());
  EC_JACOBIAN q;
  meth->mul_base(group, &q, &s7);
  std::vector<std::string> out;
  for (size_t i = 0; i < scalars.size(); i++) {
    const EC_SCALAR a = scalar_of(group, scalars[i].get());
    const EC_SCALAR b = scalar_of(group, scalars[(i + 3) % scalars.size()].get());
    EC_JACOBIAN r;
    meth->mul_base(group, &r, &a);
    out.push_back(affine_text(group, r));
    meth->mul(group, &r, &q, &a);
    out.push_back(affine_text(group, r));
    meth->mul_public(group, &r, &a, &q, &b);
    out.push_back(affine_text(group, r));
  }
  return out;
}

// Under every capability mask of the matrix: the forms the words choose give the portable
// forms' points (the portable forms forced by clearing BMI2 from the words).
void expect_selected_forms_equal_portable(const char* name) {
  for (const auto& c : kNistpCurves) {
    if (std::string(c.name) != name) continue;
    const std::vector<std::string> selected = run_multiplications(c);
    std::vector<std::string> portable;
    {
      WithoutFeature no_bmi2(kBMI2);
      portable = run_multiplications(c);
    }
    EXPECT_EQ(selected, portable);
  }
}

TEST(DispatchP384, SelectedFormsEqualThePortableForms) {
  expect_selected_forms_equal_portable("P-384");
}

TEST(DispatchP521, SelectedFormsEqualThePortableForms) {
  expect_selected_forms_equal_portable("P-521");
}

// k G by the MULX form and the portable form of a verified multiplication, called directly,
// for 20 random k; `more` compares further routines on each k and the packed generator.
template <size_t kLimbs>
void expect_mulx_multiplication_equals_portable(
    const EC_GROUP* group, uint64_t seed,
    void (*mulx)(uint64_t*, const uint64_t*, const uint64_t*),
    void (*alt)(uint64_t*, const uint64_t*, const uint64_t*),
    const std::function<void(const EC_SCALAR&, const uint64_t*, std::mt19937_64&)>& more = {}) {
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 20; i++) {
    Num k = random_below_order(group, rng);
    const EC_SCALAR s = scalar_of(group, k.get());
    uint64_t point[3 * kLimbs], by_mulx[3 * kLimbs], by_alt[3 * kLimbs];
    tessil::ec_nistp_coordinates_to_point(point, group->generator.raw.X.words,
                                          group->generator.raw.Y.words,
                                          group->generator.raw.Z.words, kLimbs);
    mulx(by_mulx, s.words, point);
    alt(by_alt, s.words, point);
    EXPECT_TRUE(std::equal(by_mulx, by_mulx + 3 * kLimbs, by_alt));
    if (more) more(s, point, rng);
  }
}

// The MULX forms called directly, where the processor has them.
TEST(DispatchP521, MulxRoutinesEqualThePortableForms) {
  TESSIL_REQUIRE_CPU(kBMI2, kADX);
  const EC_GROUP* group = tessil::EC_group_p521();
  expect_mulx_multiplication_equals_portable<9>(
      group, 1608, tessil::p521_jscalarmul, tessil::p521_jscalarmul_alt,
      [&](const EC_SCALAR& s, const uint64_t* point, std::mt19937_64& rng) {
        uint64_t mulx[27], alt[27];
        tessil::p521_jdouble(mulx, point);
        tessil::p521_jdouble_alt(alt, point);
        EXPECT_TRUE(std::equal(mulx, mulx + 27, alt));
        const EC_FELEM f = random_felem(group, rng);
        uint64_t m1[9], m2[9];
        tessil::bignum_mul_p521(m1, f.words, s.words);
        tessil::bignum_mul_p521_alt(m2, f.words, s.words);
        EXPECT_TRUE(std::equal(m1, m1 + 9, m2));
        tessil::bignum_sqr_p521(m1, f.words);
        tessil::bignum_sqr_p521_alt(m2, f.words);
        EXPECT_TRUE(std::equal(m1, m1 + 9, m2));
      });
}

// The MULX form called directly, where the processor has it.
TEST(DispatchP384, MulxScalarMultiplicationEqualsThePortableForm) {
  TESSIL_REQUIRE_CPU(kBMI2, kADX);
  expect_mulx_multiplication_equals_portable<6>(tessil::EC_group_p384(), 1606,
                                                tessil::p384_montjscalarmul,
                                                tessil::p384_montjscalarmul_alt);
}

// The constant-time multiplications with the scalar secret: nothing may branch on it or index
// with it (the addition's hand-off to doubling declassifies its one decision).
TEST(ConstantTimeNistp, BaseAndVariablePointMultiplications) {
  for (const auto& c : kMethodCurves) {
    SCOPED_TRACE(c.name);
    expect_secret_multiplications_match(c.group(), 1607);
  }
}

}  // namespace
}  // namespace tessil_test
