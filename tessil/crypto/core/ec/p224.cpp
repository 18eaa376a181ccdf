// The P-224 method, self-contained and portable: field arithmetic in 56-bit limbs with 128-bit
// products and a reduction that uses 2^224 = 2^96 - 1 (mod p), a = -3 point formulas, a signed
// 5-bit fixed window over a 17-entry table for a variable point, a two-table comb for the
// generator, an interleaved public double multiplication, and inversion by a fixed chain.
// Every path that handles a secret is constant time: tables are read whole and chosen from by
// masks, and the canonical form is reached by masks.
#include "tessil/crypto/core/ec/p224.hpp"

#include <cstring>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/method_table.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

#include "tessil/crypto/core/ec/p224_table.inc"

constexpr p224_limb kBottom56 = (p224_limb{1} << 56) - 1;
constexpr p224_limb kBottom40 = (p224_limb{1} << 40) - 1;
constexpr p224_widelimb kWideOne = 1;

// A point of the method: X, Y, Z.
using p224_point = p224_felem[3];

void p224_felem_assign(p224_felem out, const p224_felem in) {
  std::memcpy(out, in, sizeof(p224_felem));
}

// out += in, limb by limb, without carries.
void p224_felem_sum(p224_felem out, const p224_felem in) {
  for (int i = 0; i < 4; i++) {
    out[i] += in[i];
  }
}

// out -= in on the first N limbs, with a multiple of p (spread as `bias`, limb by limb) added
// first so that no limb goes negative.
template <typename Limb, typename InLimb, size_t N>
void p224_diff_biased(Limb* out, const InLimb* in, const Limb (&bias)[N]) {
  for (size_t i = 0; i < N; i++) {
    out[i] += bias[i];
    out[i] -= in[i];
  }
}

// out -= in, with 4p added first (in's limbs below 2^57).
void p224_felem_diff(p224_felem out, const p224_felem in) {
  static constexpr p224_limb two58p2 = (p224_limb{1} << 58) + (p224_limb{1} << 2);
  static constexpr p224_limb two58m2 = (p224_limb{1} << 58) - (p224_limb{1} << 2);
  static constexpr p224_limb two58m42m2 =
      (p224_limb{1} << 58) - (p224_limb{1} << 42) - (p224_limb{1} << 2);
  static constexpr p224_limb four_p[4] = {two58p2, two58m42m2, two58m2, two58m2};
  p224_diff_biased(out, in, four_p);
}

// out -= in on the four low wide limbs, with 256 p added first.
void p224_felem_diff_128_64(p224_widefelem out, const p224_felem in) {
  static constexpr p224_widelimb two64p8 = (kWideOne << 64) + (kWideOne << 8);
  static constexpr p224_widelimb two64m8 = (kWideOne << 64) - (kWideOne << 8);
  static constexpr p224_widelimb two64m48m8 =
      (kWideOne << 64) - (kWideOne << 48) - (kWideOne << 8);
  static constexpr p224_widelimb p_times_256[4] = {two64p8, two64m48m8, two64m8, two64m8};
  p224_diff_biased(out, in, p_times_256);
}

// out -= in on all seven wide limbs, with a multiple of p added first.
void p224_widefelem_diff(p224_widefelem out, const p224_widefelem in) {
  static constexpr p224_widelimb two120 = kWideOne << 120;
  static constexpr p224_widelimb two120m64 = (kWideOne << 120) - (kWideOne << 64);
  static constexpr p224_widelimb two120m104m64 =
      (kWideOne << 120) - (kWideOne << 104) - (kWideOne << 64);
  static constexpr p224_widelimb multiple[7] = {two120,        two120m64, two120m64, two120,
                                                two120m104m64, two120m64, two120m64};
  p224_diff_biased(out, in, multiple);
}

void p224_felem_scalar(p224_felem out, p224_limb k) {
  for (int i = 0; i < 4; i++) {
    out[i] *= k;
  }
}

void p224_widefelem_scalar(p224_widefelem out, p224_widelimb k) {
  for (int i = 0; i < 7; i++) {
    out[i] *= k;
  }
}

// out = in where flag is 1, by a mask.
void p224_copy_conditional(p224_felem out, const p224_felem in, p224_limb flag) {
  const p224_limb mask = 0 - flag;
  for (int i = 0; i < 4; i++) {
    out[i] = constant_time_select_w(mask, in[i], out[i]);
  }
}

// Entry `index` of a table of `size` points, every entry read.
void p224_select_point(uint64_t index, size_t size, const p224_point* table, p224_point out) {
  p224_limb* out_limbs = &out[0][0];
  std::memset(out_limbs, 0, sizeof(p224_point));
  for (size_t i = 0; i < size; i++) {
    const p224_limb* in_limbs = &table[i][0][0];
    const p224_limb mask = constant_time_eq_w(i, index);
    for (size_t j = 0; j < 4 * 3; j++) {
      out_limbs[j] |= in_limbs[j] & mask;
    }
  }
}

// Bit i of the scalar; 0 outside [0, 224).
p224_limb p224_get_bit(const EC_SCALAR* scalar, int i) {
  if (i < 0 || i >= 224) {
    return 0;
  }
  return (scalar->words[i >> 6] >> (i & 63)) & 1;
}

// The signed 5-bit window at position i (a multiple of 5) of the variable-point scalar.
void p224_window(const EC_SCALAR* scalar, int i, uint8_t* sign, uint8_t* digit) {
  uint64_t bits = p224_get_bit(scalar, i + 4) << 5;
  bits |= p224_get_bit(scalar, i + 3) << 4;
  bits |= p224_get_bit(scalar, i + 2) << 3;
  bits |= p224_get_bit(scalar, i + 1) << 2;
  bits |= p224_get_bit(scalar, i) << 1;
  bits |= p224_get_bit(scalar, i - 1);
  ec_GFp_nistp_recode_scalar_bits(sign, digit, static_cast<uint8_t>(bits));
}

// The comb indices at position i (0 to 27) of the generator scalar: for table 1 and table 0.
uint64_t p224_comb_index(const EC_SCALAR* scalar, int i, int table) {
  const int base = i + 28 * table;
  return (p224_get_bit(scalar, base + 168) << 3) | (p224_get_bit(scalar, base + 112) << 2) |
         (p224_get_bit(scalar, base + 56) << 1) | p224_get_bit(scalar, base);
}

// acc += tmp, or acc := tmp while acc is still the point at infinity (`skip`, which depends on
// the position only); `mixed` says that tmp's Z is 1.
void p224_add_or_set(p224_point acc, const p224_point tmp, int mixed, bool* skip) {
  if (!*skip) {
    p224_point_add(acc[0], acc[1], acc[2], acc[0], acc[1], acc[2], mixed, tmp[0], tmp[1],
                   tmp[2]);
  } else {
    std::memcpy(acc, tmp, sizeof(p224_point));
    *skip = false;
  }
}

const p224_point* g_table(int t) {
  return reinterpret_cast<const p224_point*>(g_p224_pre_comp[t]);
}

// Entry k of the table is k P for k = 0 to 16, entry 0 all zeros.
void ec_GFp_nistp224_make_precomp(p224_point out[17], const EC_JACOBIAN* p) {
  std::memset(out[0], 0, sizeof(p224_point));
  p224_generic_to_felem(out[1][0], &p->X);
  p224_generic_to_felem(out[1][1], &p->Y);
  p224_generic_to_felem(out[1][2], &p->Z);
  for (size_t k = 2; k <= 16; k++) {
    if (k % 2 == 0) {
      p224_point_double(out[k][0], out[k][1], out[k][2], out[k / 2][0], out[k / 2][1],
                        out[k / 2][2]);
    } else {
      p224_point_add(out[k][0], out[k][1], out[k][2], out[1][0], out[1][1], out[1][2], 0,
                     out[k - 1][0], out[k - 1][1], out[k - 1][2]);
    }
  }
}

void point_from_jacobian(p224_point out, const EC_JACOBIAN* in) {
  p224_generic_to_felem(out[0], &in->X);
  p224_generic_to_felem(out[1], &in->Y);
  p224_generic_to_felem(out[2], &in->Z);
}

void point_to_jacobian(EC_JACOBIAN* out, const p224_point in) {
  p224_felem_to_generic(&out->X, in[0]);
  p224_felem_to_generic(&out->Y, in[1]);
  p224_felem_to_generic(&out->Z, in[2]);
}

int ec_GFp_nistp224_point_get_affine_coordinates(const EC_GROUP* group, const EC_JACOBIAN* point,
                                                 EC_FELEM* x, EC_FELEM* y) {
  if (ec_GFp_simple_is_at_infinity_public(group, point)) {
    TESSIL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  p224_felem z, zinv, zinv2, t;
  p224_widefelem wide;
  p224_generic_to_felem(z, &point->Z);
  p224_felem_inv(zinv, z);
  p224_felem_square(wide, zinv);
  p224_felem_reduce(zinv2, wide);
  if (x != nullptr) {
    p224_generic_to_felem(t, &point->X);
    p224_felem_mul(wide, t, zinv2);
    p224_felem_reduce(t, wide);
    p224_felem_to_generic(x, t);
  }
  if (y != nullptr) {
    p224_felem zinv3;
    p224_felem_mul(wide, zinv2, zinv);
    p224_felem_reduce(zinv3, wide);
    p224_generic_to_felem(t, &point->Y);
    p224_felem_mul(wide, t, zinv3);
    p224_felem_reduce(t, wide);
    p224_felem_to_generic(y, t);
  }
  return 1;
}

void ec_GFp_nistp224_add(const EC_GROUP* /*group*/, EC_JACOBIAN* r, const EC_JACOBIAN* a,
                         const EC_JACOBIAN* b) {
  p224_point p1, p2;
  point_from_jacobian(p1, a);
  point_from_jacobian(p2, b);
  p224_point_add(p1[0], p1[1], p1[2], p1[0], p1[1], p1[2], 0, p2[0], p2[1], p2[2]);
  point_to_jacobian(r, p1);
}

void ec_GFp_nistp224_dbl(const EC_GROUP* /*group*/, EC_JACOBIAN* r, const EC_JACOBIAN* a) {
  p224_point p;
  point_from_jacobian(p, a);
  p224_point_double(p[0], p[1], p[2], p[0], p[1], p[2]);
  point_to_jacobian(r, p);
}

void ec_GFp_nistp224_point_mul(const EC_GROUP* /*group*/, EC_JACOBIAN* r, const EC_JACOBIAN* p,
                               const EC_SCALAR* scalar) {
  p224_point table[17];
  ec_GFp_nistp224_make_precomp(table, p);
  p224_point acc = {}, tmp;
  p224_felem neg_y;
  bool skip = true;  // depends on the position only
  for (int i = 220; i >= 0; i--) {
    if (!skip) {
      p224_point_double(acc[0], acc[1], acc[2], acc[0], acc[1], acc[2]);
    }
    if (i % 5 == 0) {
      uint8_t sign, digit;
      p224_window(scalar, i, &sign, &digit);
      p224_select_point(digit, 17, table, tmp);
      p224_felem_neg(neg_y, tmp[1]);
      p224_copy_conditional(tmp[1], neg_y, sign);
      p224_add_or_set(acc, tmp, 0, &skip);
    }
  }
  point_to_jacobian(r, acc);
}

void ec_GFp_nistp224_point_mul_base(const EC_GROUP* /*group*/, EC_JACOBIAN* r,
                                    const EC_SCALAR* scalar) {
  p224_point acc = {}, tmp;
  bool skip = true;
  for (int i = 27; i >= 0; i--) {
    if (!skip) {
      p224_point_double(acc[0], acc[1], acc[2], acc[0], acc[1], acc[2]);
    }
    p224_select_point(p224_comb_index(scalar, i, 1), 16, g_table(1), tmp);
    p224_add_or_set(acc, tmp, 1, &skip);
    p224_select_point(p224_comb_index(scalar, i, 0), 16, g_table(0), tmp);
    p224_point_add(acc[0], acc[1], acc[2], acc[0], acc[1], acc[2], 1, tmp[0], tmp[1], tmp[2]);
  }
  point_to_jacobian(r, acc);
}

void ec_GFp_nistp224_point_mul_public(const EC_GROUP* /*group*/, EC_JACOBIAN* r,
                                      const EC_SCALAR* g_scalar, const EC_JACOBIAN* p,
                                      const EC_SCALAR* p_scalar) {
  p224_point table[17];
  ec_GFp_nistp224_make_precomp(table, p);
  p224_point acc = {}, tmp;
  bool skip = true;
  for (int i = 220; i >= 0; i--) {
    if (!skip) {
      p224_point_double(acc[0], acc[1], acc[2], acc[0], acc[1], acc[2]);
    }
    // Position 220 comes first and sets the accumulator, so the comb never sees skip.
    if (i <= 27) {
      for (int t = 1; t >= 0; t--) {
        const p224_felem* entry = g_table(t)[p224_comb_index(g_scalar, i, t)];
        p224_point_add(acc[0], acc[1], acc[2], acc[0], acc[1], acc[2], 1, entry[0], entry[1],
                       entry[2]);
      }
    }
    if (i % 5 == 0) {
      uint8_t sign, digit;
      p224_window(p_scalar, i, &sign, &digit);
      std::memcpy(tmp, table[digit], sizeof(tmp));
      if (sign) {
        p224_felem_neg(tmp[1], tmp[1]);
      }
      p224_add_or_set(acc, tmp, 0, &skip);
    }
  }
  point_to_jacobian(r, acc);
}

void ec_GFp_nistp224_felem_mul(const EC_GROUP* /*group*/, EC_FELEM* r, const EC_FELEM* a,
                               const EC_FELEM* b) {
  p224_felem x, y;
  p224_widefelem wide;
  p224_generic_to_felem(x, a);
  p224_generic_to_felem(y, b);
  p224_felem_mul(wide, x, y);
  p224_felem_reduce(x, wide);
  p224_felem_to_generic(r, x);
}

void ec_GFp_nistp224_felem_sqr(const EC_GROUP* /*group*/, EC_FELEM* r, const EC_FELEM* a) {
  p224_felem x;
  p224_widefelem wide;
  p224_generic_to_felem(x, a);
  p224_felem_square(wide, x);
  p224_felem_reduce(x, wide);
  p224_felem_to_generic(r, x);
}

}  // namespace

void p224_generic_to_felem(p224_felem out, const EC_FELEM* in) {
  const BN_ULONG* w = in->words;
  out[0] = w[0] & kBottom56;
  out[1] = ((w[0] >> 56) | (w[1] << 8)) & kBottom56;
  out[2] = ((w[1] >> 48) | (w[2] << 16)) & kBottom56;
  out[3] = ((w[2] >> 40) | (w[3] << 24)) & kBottom56;
}

void p224_felem_contract(p224_felem out, const p224_felem in) {
  // A value of at least 2^224 (bit 56 of limb 3): subtract p, 2^224 - 2^96 + 1.
  const p224_limb top = in[3] >> 56;
  // A value in [p, 2^224): limbs 3 and 2 and the top 16 bits of limb 1 all ones, and something
  // below 2^96 besides.
  const p224_limb in_p_to_2_224 =
      constant_time_eq_w(in[3], kBottom56) & constant_time_eq_w(in[2], kBottom56) &
      constant_time_eq_w(in[1] >> 40, 0xffff) &
      ~constant_time_is_zero_w(in[0] | (in[1] & kBottom40));
  p224_limb t[4] = {in[0], in[1], in[2], in[3]};
  t[0] -= top;
  t[1] += top << 40;
  t[3] &= kBottom56;
  t[3] &= ~in_p_to_2_224;
  t[2] &= ~in_p_to_2_224;
  t[1] &= ~(in_p_to_2_224 & (kBottom56 ^ kBottom40));
  t[0] -= in_p_to_2_224 & 1;
  // A borrow out of limb 0.
  const p224_limb borrow = constant_time_msb_w(t[0]);
  t[0] += borrow & (p224_limb{1} << 56);
  t[1] -= borrow & 1;
  t[2] += t[1] >> 56;
  t[1] &= kBottom56;
  t[3] += t[2] >> 56;
  t[2] &= kBottom56;
  p224_felem_assign(out, t);
}

void p224_felem_to_generic(EC_FELEM* out, const p224_felem in) {
  p224_felem c;
  p224_felem_contract(c, in);
  out->words[0] = c[0] | (c[1] << 56);
  out->words[1] = (c[1] >> 8) | (c[2] << 48);
  out->words[2] = (c[2] >> 16) | (c[3] << 40);
  out->words[3] = c[3] >> 24;
}

void p224_felem_mul(p224_widefelem out, const p224_felem a, const p224_felem b) {
  for (int k = 0; k < 7; k++) {
    out[k] = 0;
  }
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) {
      out[i + j] += static_cast<p224_widelimb>(a[i]) * b[j];
    }
  }
}

void p224_felem_square(p224_widefelem out, const p224_felem a) {
  const p224_limb t0 = a[0] * 2, t1 = a[1] * 2, t2 = a[2] * 2;
  out[0] = static_cast<p224_widelimb>(a[0]) * a[0];
  out[1] = static_cast<p224_widelimb>(a[0]) * t1;
  out[2] = static_cast<p224_widelimb>(a[0]) * t2 + static_cast<p224_widelimb>(a[1]) * a[1];
  out[3] = static_cast<p224_widelimb>(a[3]) * t0 + static_cast<p224_widelimb>(a[1]) * t2;
  out[4] = static_cast<p224_widelimb>(a[3]) * t1 + static_cast<p224_widelimb>(a[2]) * a[2];
  out[5] = static_cast<p224_widelimb>(a[3]) * t2;
  out[6] = static_cast<p224_widelimb>(a[3]) * a[3];
}

void p224_felem_reduce(p224_felem out, const p224_widefelem in) {
  // 2^15 p spread over the limbs, so that the subtractions below cannot go negative.
  static constexpr p224_widelimb two127p15 = (kWideOne << 127) + (kWideOne << 15);
  static constexpr p224_widelimb two127m71 = (kWideOne << 127) - (kWideOne << 71);
  static constexpr p224_widelimb two127m71m55 =
      (kWideOne << 127) - (kWideOne << 71) - (kWideOne << 55);
  p224_widelimb o[5];
  o[0] = in[0] + two127p15;
  o[1] = in[1] + two127m71m55;
  o[2] = in[2] + two127m71;
  o[3] = in[3];
  o[4] = in[4];

  // Limb k >= 4 has weight 2^(56 (k - 4)) 2^224 = 2^(56 (k - 4)) (2^96 - 1): its 2^96 part lands
  // 40 bits into limb k - 3, split so that nothing overflows.
  o[4] += in[6] >> 16;
  o[3] += (in[6] & 0xffff) << 40;
  o[2] -= in[6];

  o[3] += in[5] >> 16;
  o[2] += (in[5] & 0xffff) << 40;
  o[1] -= in[5];

  o[2] += o[4] >> 16;
  o[1] += (o[4] & 0xffff) << 40;
  o[0] -= o[4];

  o[3] += o[2] >> 56;
  o[2] &= kBottom56;
  o[4] = o[3] >> 56;
  o[3] &= kBottom56;

  o[2] += o[4] >> 16;
  o[1] += (o[4] & 0xffff) << 40;
  o[0] -= o[4];

  o[1] += o[0] >> 56;
  out[0] = static_cast<p224_limb>(o[0]) & kBottom56;
  o[2] += o[1] >> 56;
  out[1] = static_cast<p224_limb>(o[1]) & kBottom56;
  o[3] += o[2] >> 56;
  out[2] = static_cast<p224_limb>(o[2]) & kBottom56;
  out[3] = static_cast<p224_limb>(o[3]);
}

void p224_felem_neg(p224_felem out, const p224_felem in) {
  p224_widefelem tmp = {0};
  p224_felem_diff_128_64(tmp, in);
  p224_felem_reduce(out, tmp);
}

p224_limb p224_felem_is_zero(const p224_felem in) {
  // Each term is 1 exactly when the limbs are that layout (all below 2^62, so the sign bit of
  // the term minus 1 tells zero).
  const p224_limb zero = in[0] | in[1] | in[2] | in[3];
  const p224_limb p = (in[0] ^ 1) | (in[1] ^ 0x00ffff0000000000) | (in[2] ^ kBottom56) |
                      (in[3] ^ kBottom56);
  const p224_limb two_p = (in[0] ^ 2) | (in[1] ^ 0x00fffe0000000000) | (in[2] ^ kBottom56) |
                          (in[3] ^ 0x01ffffffffffffff);
  return ((zero - 1) >> 63) | ((p - 1) >> 63) | ((two_p - 1) >> 63);
}

void p224_felem_inv(p224_felem out, const p224_felem in) {
  p224_widefelem wide;
  // a = a^(2^n), reduced.
  auto square_n = [&wide](p224_felem a, int n) {
    for (int i = 0; i < n; i++) {
      p224_felem_square(wide, a);
      p224_felem_reduce(a, wide);
    }
  };
  // o = a^(2^n) b.
  auto square_n_mul = [&wide, &square_n](p224_felem o, const p224_felem a, int n,
                                         const p224_felem b) {
    p224_felem t;
    p224_felem_assign(t, a);
    square_n(t, n);
    p224_felem_mul(wide, t, b);
    p224_felem_reduce(o, wide);
  };
  // e_k = in^(2^k - 1).
  p224_felem e2, e3, e6, e12, e24, e48, e96, e120, e126, e127;
  square_n_mul(e2, in, 1, in);
  square_n_mul(e3, e2, 1, in);
  square_n_mul(e6, e3, 3, e3);
  square_n_mul(e12, e6, 6, e6);
  square_n_mul(e24, e12, 12, e12);
  square_n_mul(e48, e24, 24, e24);
  square_n_mul(e96, e48, 48, e48);
  square_n_mul(e120, e96, 24, e24);
  square_n_mul(e126, e120, 6, e6);
  square_n_mul(e127, e126, 1, in);
  // (2^127 - 1) 2^97 + 2^96 - 1 = p - 2.
  square_n_mul(out, e127, 97, e96);
}

void p224_point_double(p224_felem x_out, p224_felem y_out, p224_felem z_out,
                       const p224_felem x_in, const p224_felem y_in, const p224_felem z_in) {
  p224_widefelem tmp, tmp2;
  p224_felem delta, gamma, beta, alpha, ftmp, ftmp2;
  p224_felem_assign(ftmp, x_in);
  p224_felem_assign(ftmp2, x_in);

  // delta = Z^2, gamma = Y^2, beta = X gamma
  p224_felem_square(tmp, z_in);
  p224_felem_reduce(delta, tmp);
  p224_felem_square(tmp, y_in);
  p224_felem_reduce(gamma, tmp);
  p224_felem_mul(tmp, x_in, gamma);
  p224_felem_reduce(beta, tmp);

  // alpha = 3 (X - delta) (X + delta)
  p224_felem_diff(ftmp, delta);
  p224_felem_sum(ftmp2, delta);
  p224_felem_scalar(ftmp2, 3);
  p224_felem_mul(tmp, ftmp, ftmp2);
  p224_felem_reduce(alpha, tmp);

  // X3 = alpha^2 - 8 beta
  p224_felem_square(tmp, alpha);
  p224_felem_assign(ftmp, beta);
  p224_felem_scalar(ftmp, 8);
  p224_felem_diff_128_64(tmp, ftmp);
  p224_felem_reduce(x_out, tmp);

  // Z3 = (Y + Z)^2 - gamma - delta
  p224_felem_sum(delta, gamma);
  p224_felem_assign(ftmp, y_in);
  p224_felem_sum(ftmp, z_in);
  p224_felem_square(tmp, ftmp);
  p224_felem_diff_128_64(tmp, delta);
  p224_felem_reduce(z_out, tmp);

  // Y3 = alpha (4 beta - X3) - 8 gamma^2
  p224_felem_scalar(beta, 4);
  p224_felem_diff(beta, x_out);
  p224_felem_mul(tmp, alpha, beta);
  p224_felem_square(tmp2, gamma);
  p224_widefelem_scalar(tmp2, 8);
  p224_widefelem_diff(tmp, tmp2);
  p224_felem_reduce(y_out, tmp);
}

void p224_point_add(p224_felem x3, p224_felem y3, p224_felem z3, const p224_felem x1,
                    const p224_felem y1, const p224_felem z1, int mixed, const p224_felem x2,
                    const p224_felem y2, const p224_felem z2) {
  p224_felem ftmp, ftmp2, ftmp3, ftmp4, ftmp5, x_out, y_out, z_out;
  p224_widefelem tmp, tmp2;

  // U1 = X1 Z2^2 in ftmp2, S1 = Y1 Z2^3 in ftmp4.
  if (!mixed) {
    p224_felem_square(tmp, z2);
    p224_felem_reduce(ftmp2, tmp);
    p224_felem_mul(tmp, ftmp2, z2);
    p224_felem_reduce(ftmp4, tmp);
    p224_felem_mul(tmp2, ftmp4, y1);
    p224_felem_reduce(ftmp4, tmp2);
    p224_felem_mul(tmp2, ftmp2, x1);
    p224_felem_reduce(ftmp2, tmp2);
  } else {
    p224_felem_assign(ftmp4, y1);
    p224_felem_assign(ftmp2, x1);
  }

  // R = S2 - S1 in ftmp3, S2 = Y2 Z1^3; H = U2 - U1 in ftmp, U2 = X2 Z1^2.
  p224_felem_square(tmp, z1);
  p224_felem_reduce(ftmp, tmp);
  p224_felem_mul(tmp, ftmp, z1);
  p224_felem_reduce(ftmp3, tmp);
  p224_felem_mul(tmp, ftmp3, y2);
  p224_felem_diff_128_64(tmp, ftmp4);
  p224_felem_reduce(ftmp3, tmp);
  p224_felem_mul(tmp, ftmp, x2);
  p224_felem_diff_128_64(tmp, ftmp2);
  p224_felem_reduce(ftmp, tmp);

  // Equal finite points need the doubling formula: the one decision on data, public for every
  // schedule that is used (it is never taken for valid scalars).
  const p224_limb x_equal = p224_felem_is_zero(ftmp);
  const p224_limb y_equal = p224_felem_is_zero(ftmp3);
  const p224_limb z1_is_zero = p224_felem_is_zero(z1);
  const p224_limb z2_is_zero = p224_felem_is_zero(z2);
  p224_limb use_double = x_equal & y_equal & (1 ^ z1_is_zero) & (1 ^ z2_is_zero);
  bn_declassify(&use_double, sizeof(use_double));
  if (use_double) {
    p224_point_double(x3, y3, z3, x1, y1, z1);
    return;
  }

  // Z3 = H Z1 Z2
  if (!mixed) {
    p224_felem_mul(tmp, z1, z2);
    p224_felem_reduce(ftmp5, tmp);
  } else {
    p224_felem_assign(ftmp5, z1);
  }
  p224_felem_mul(tmp, ftmp, ftmp5);
  p224_felem_reduce(z_out, tmp);

  // H^2 in ftmp, H^3 in ftmp5, U1 H^2 in ftmp2, S1 H^3 (wide) in tmp.
  p224_felem_assign(ftmp5, ftmp);
  p224_felem_square(tmp, ftmp);
  p224_felem_reduce(ftmp, tmp);
  p224_felem_mul(tmp, ftmp, ftmp5);
  p224_felem_reduce(ftmp5, tmp);
  p224_felem_mul(tmp, ftmp2, ftmp);
  p224_felem_reduce(ftmp2, tmp);
  p224_felem_mul(tmp, ftmp4, ftmp5);

  // X3 = R^2 - H^3 - 2 U1 H^2
  p224_felem_square(tmp2, ftmp3);
  p224_felem_diff_128_64(tmp2, ftmp5);
  p224_felem_assign(ftmp5, ftmp2);
  p224_felem_scalar(ftmp5, 2);
  p224_felem_diff_128_64(tmp2, ftmp5);
  p224_felem_reduce(x_out, tmp2);

  // Y3 = R (U1 H^2 - X3) - S1 H^3
  p224_felem_diff(ftmp2, x_out);
  p224_felem_mul(tmp2, ftmp3, ftmp2);
  p224_widefelem_diff(tmp2, tmp);
  p224_felem_reduce(y_out, tmp2);

  // Infinity on either side gives the other point.
  p224_copy_conditional(x_out, x2, z1_is_zero);
  p224_copy_conditional(x_out, x1, z2_is_zero);
  p224_copy_conditional(y_out, y2, z1_is_zero);
  p224_copy_conditional(y_out, y1, z2_is_zero);
  p224_copy_conditional(z_out, z2, z1_is_zero);
  p224_copy_conditional(z_out, z1, z2_is_zero);
  p224_felem_assign(x3, x_out);
  p224_felem_assign(y3, y_out);
  p224_felem_assign(z3, z_out);
}

TESSIL_DEFINE_METHOD_FUNCTION(EC_METHOD, EC_GFp_nistp224_method) {
  std::memset(out, 0, sizeof(*out));
  out->point_get_affine_coordinates = ec_GFp_nistp224_point_get_affine_coordinates;
  out->add = ec_GFp_nistp224_add;
  out->dbl = ec_GFp_nistp224_dbl;
  out->mul = ec_GFp_nistp224_point_mul;
  out->mul_base = ec_GFp_nistp224_point_mul_base;
  out->mul_public = ec_GFp_nistp224_point_mul_public;
  out->felem_mul = ec_GFp_nistp224_felem_mul;
  out->felem_sqr = ec_GFp_nistp224_felem_sqr;
  out->felem_to_bytes = ec_GFp_simple_felem_to_bytes;
  out->felem_from_bytes = ec_GFp_simple_felem_from_bytes;
  out->scalar_inv0_montgomery = ec_simple_scalar_inv0_montgomery;
  out->scalar_to_montgomery_inv_vartime = ec_simple_scalar_to_montgomery_inv_vartime;
  out->cmp_x_coordinate = ec_GFp_simple_cmp_x_coordinate;
}

TESSIL_END_NAMESPACE
