// The curve-independent Jacobian layer of the a = -3 NIST curves: doubling (dbl-2001-b),
// addition (add-2007-bl, general and mixed), the generator comb with four teeth over regular
// window-5 digits, and the interleaved width-5 NAF double multiplication for public scalars.
// Every field operation goes through the curve's table.
#include "tessil/crypto/core/ec/ec_nistp.hpp"

#include <cstring>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

using limb = ec_nistp_felem_limb;

// Digits of the regular recoding and of the NAFs for the widest curve (P-521).
constexpr size_t kMaxRwnafDigits = (521 + 4) / 5;
constexpr size_t kMaxNafDigits = 521 + 1;
// Entries of the odd-multiple tables: (2m + 1) P for m = 0 .. 15.
constexpr size_t kTableEntries = 16;
constexpr int kNafWindow = 5;

void felem_copy(const ec_nistp_meth* ctx, limb* out, const limb* in) {
  std::memcpy(out, in, ctx->felem_num_limbs * sizeof(limb));
}

// out = mask ? a : out, limb by limb.
void felem_cmov(const ec_nistp_meth* ctx, limb* out, limb mask, const limb* a) {
  for (size_t i = 0; i < ctx->felem_num_limbs; i++) {
    out[i] = constant_time_select_w(mask, a[i], out[i]);
  }
}

// All ones when the limb is zero.
limb zero_mask(limb v) { return constant_time_is_zero_w(v); }

limb scalar_bit(const EC_SCALAR* scalar, size_t i) {
  return (scalar->words[i / 64] >> (i % 64)) & 1;
}

// The regular signed-digit recoding with window 5: every digit odd in [-31, 31] (the last one
// positive), summing with weights 32^i to the scalar with its lowest bit set.
void scalar_rwnaf(int16_t* out, const EC_SCALAR* scalar, size_t bits) {
  const size_t num_digits = (bits + 4) / 5;
  limb window = (scalar->words[0] & 63) | 1;
  for (size_t i = 0; i + 1 < num_digits; i++) {
    const int16_t digit = static_cast<int16_t>(static_cast<int16_t>(window & 63) - 32);
    out[i] = digit;
    window = (window - static_cast<limb>(static_cast<int64_t>(digit))) >> 5;
    for (size_t j = 1; j <= 5; j++) {
      const size_t pos = (i + 1) * 5 + j;
      if (pos < bits) {
        window |= scalar_bit(scalar, pos) << j;
      }
    }
  }
  out[num_digits - 1] = static_cast<int16_t>(window);
}

// table[m] = (2m + 1) P, Jacobian, 3 num_limbs limbs per entry.
void generate_table(const ec_nistp_meth* ctx, limb* table, const limb* x_in, const limb* y_in,
                    const limb* z_in) {
  const size_t n = ctx->felem_num_limbs;
  const size_t stride = 3 * n;
  felem_copy(ctx, &table[0], x_in);
  felem_copy(ctx, &table[n], y_in);
  felem_copy(ctx, &table[2 * n], z_in);
  ec_nistp_felem x2, y2, z2;
  ctx->point_dbl(x2, y2, z2, x_in, y_in, z_in);
  for (size_t m = 1; m < kTableEntries; m++) {
    limb* prev = &table[(m - 1) * stride];
    limb* cur = &table[m * stride];
    ctx->point_add(cur, cur + n, cur + 2 * n, prev, prev + n, prev + 2 * n, 0, x2, y2, z2);
  }
}

}  // namespace

void ec_nistp_point_to_coordinates(limb* x_out, limb* y_out, limb* z_out, const limb* xyz_in,
                                   size_t num_limbs_per_coord) {
  const size_t n = num_limbs_per_coord;
  std::memcpy(x_out, xyz_in, n * sizeof(limb));
  std::memcpy(y_out, xyz_in + n, n * sizeof(limb));
  std::memcpy(z_out, xyz_in + 2 * n, n * sizeof(limb));
}

void ec_nistp_coordinates_to_point(limb* xyz_out, const limb* x_in, const limb* y_in,
                                   const limb* z_in, size_t num_limbs_per_coord) {
  const size_t n = num_limbs_per_coord;
  std::memcpy(xyz_out, x_in, n * sizeof(limb));
  std::memcpy(xyz_out + n, y_in, n * sizeof(limb));
  std::memcpy(xyz_out + 2 * n, z_in, n * sizeof(limb));
}

void ec_nistp_point_double(const ec_nistp_meth* ctx, limb* x_out, limb* y_out, limb* z_out,
                           const limb* x_in, const limb* y_in, const limb* z_in) {
  ec_nistp_felem delta, gamma, beta, ftmp, ftmp2, tmptmp, alpha, fourbeta;
  // delta = Z^2, gamma = Y^2, beta = X gamma
  ctx->felem_sqr(delta, z_in);
  ctx->felem_sqr(gamma, y_in);
  ctx->felem_mul(beta, x_in, gamma);
  // alpha = 3 (X - delta)(X + delta)
  ctx->felem_sub(ftmp, x_in, delta);
  ctx->felem_add(ftmp2, x_in, delta);
  ctx->felem_add(tmptmp, ftmp2, ftmp2);
  ctx->felem_add(ftmp2, ftmp2, tmptmp);
  ctx->felem_mul(alpha, ftmp, ftmp2);
  // X3 = alpha^2 - 8 beta; X is not read again.
  ctx->felem_sqr(x_out, alpha);
  ctx->felem_add(fourbeta, beta, beta);
  ctx->felem_add(fourbeta, fourbeta, fourbeta);
  ctx->felem_add(tmptmp, fourbeta, fourbeta);
  ctx->felem_sub(x_out, x_out, tmptmp);
  // Z3 = (Y + Z)^2 - gamma - delta; Y and Z are not read again.
  ctx->felem_add(ftmp, y_in, z_in);
  ctx->felem_sqr(z_out, ftmp);
  ctx->felem_sub(z_out, z_out, gamma);
  ctx->felem_sub(z_out, z_out, delta);
  // Y3 = alpha (4 beta - X3) - 8 gamma^2
  ctx->felem_sub(y_out, fourbeta, x_out);
  ctx->felem_add(gamma, gamma, gamma);
  ctx->felem_sqr(gamma, gamma);
  ctx->felem_mul(y_out, alpha, y_out);
  ctx->felem_add(gamma, gamma, gamma);
  ctx->felem_sub(y_out, y_out, gamma);
}

void ec_nistp_point_add(const ec_nistp_meth* ctx, limb* x3, limb* y3, limb* z3, const limb* x1,
                        const limb* y1, const limb* z1, int mixed, const limb* x2,
                        const limb* y2, const limb* z2) {
  ec_nistp_felem x_out, y_out, z_out;
  const limb z1nz = ctx->felem_nz(z1);
  const limb z2nz = ctx->felem_nz(z2);

  ec_nistp_felem z1z1, u1, two_z1z2, s1;
  ctx->felem_sqr(z1z1, z1);
  if (!mixed) {
    ec_nistp_felem z2z2;
    ctx->felem_sqr(z2z2, z2);
    ctx->felem_mul(u1, x1, z2z2);
    // 2 Z1 Z2 = (Z1 + Z2)^2 - Z1Z1 - Z2Z2
    ctx->felem_add(two_z1z2, z1, z2);
    ctx->felem_sqr(two_z1z2, two_z1z2);
    ctx->felem_sub(two_z1z2, two_z1z2, z1z1);
    ctx->felem_sub(two_z1z2, two_z1z2, z2z2);
    // S1 = Y1 Z2^3
    ctx->felem_mul(s1, z2, z2z2);
    ctx->felem_mul(s1, s1, y1);
  } else {
    // Z2 = 1.
    felem_copy(ctx, u1, x1);
    ctx->felem_add(two_z1z2, z1, z1);
    felem_copy(ctx, s1, y1);
  }

  // H = U2 - U1, U2 = X2 Z1^2
  ec_nistp_felem u2, h;
  ctx->felem_mul(u2, x2, z1z1);
  ctx->felem_sub(h, u2, u1);
  const limb xneq = ctx->felem_nz(h);
  ctx->felem_mul(z_out, h, two_z1z2);

  // R = 2 (S2 - S1), S2 = Y2 Z1^3
  ec_nistp_felem z1z1z1, s2, r;
  ctx->felem_mul(z1z1z1, z1, z1z1);
  ctx->felem_mul(s2, y2, z1z1z1);
  ctx->felem_sub(r, s2, s1);
  ctx->felem_add(r, r, r);
  const limb yneq = ctx->felem_nz(r);

  // The same finite point twice: the formula degenerates, so double. The only branch on data;
  // the comb reaches it only when the accumulator equals the table point.
  const limb is_nontrivial_double =
      zero_mask(xneq | yneq) & ~zero_mask(z1nz) & ~zero_mask(z2nz);
  bn_declassify(&is_nontrivial_double, sizeof(is_nontrivial_double));
  if (is_nontrivial_double) {
    ec_nistp_point_double(ctx, x3, y3, z3, x1, y1, z1);
    return;
  }

  // I = (2H)^2, J = H I, V = U1 I
  ec_nistp_felem i, j, v;
  ctx->felem_add(i, h, h);
  ctx->felem_sqr(i, i);
  ctx->felem_mul(j, h, i);
  ctx->felem_mul(v, u1, i);

  // X3 = R^2 - J - 2 V
  ctx->felem_sqr(x_out, r);
  ctx->felem_sub(x_out, x_out, j);
  ctx->felem_sub(x_out, x_out, v);
  ctx->felem_sub(x_out, x_out, v);

  // Y3 = R (V - X3) - 2 S1 J
  ctx->felem_sub(y_out, v, x_out);
  ctx->felem_mul(y_out, y_out, r);
  ec_nistp_felem s1j;
  ctx->felem_mul(s1j, s1, j);
  ctx->felem_sub(y_out, y_out, s1j);
  ctx->felem_sub(y_out, y_out, s1j);

  // P1 at infinity: P2; P2 at infinity: P1 (both: P1, infinity).
  const limb z1_is_zero = zero_mask(z1nz);
  felem_cmov(ctx, x_out, z1_is_zero, x2);
  felem_cmov(ctx, y_out, z1_is_zero, y2);
  felem_cmov(ctx, z_out, z1_is_zero, z2);
  const limb z2_is_zero = zero_mask(z2nz);
  felem_cmov(ctx, x_out, z2_is_zero, x1);
  felem_cmov(ctx, y_out, z2_is_zero, y1);
  felem_cmov(ctx, z_out, z2_is_zero, z1);

  // Every input has been read.
  felem_copy(ctx, x3, x_out);
  felem_copy(ctx, y3, y_out);
  felem_copy(ctx, z3, z_out);
}

void ec_nistp_scalar_mul_base(const ec_nistp_meth* ctx, limb* x_out, limb* y_out, limb* z_out,
                              const EC_SCALAR* scalar) {
  const size_t n = ctx->felem_num_limbs;
  const size_t num_digits = (ctx->felem_num_bits + 4) / 5;
  // An entry is 2 n limbs; a subtable is 16 entries.
  const size_t entry_limbs = 2 * n;
  const size_t subtable_limbs = 16 * entry_limbs;

  int16_t rnaf[kMaxRwnafDigits] = {0};
  scalar_rwnaf(rnaf, scalar, ctx->felem_num_bits);

  ec_nistp_felem res_x = {0}, res_y = {0}, res_z = {0};
  ec_nistp_felem x, y, neg_y;
  // Digit j weighs 32^j = 2^(20 floor(j / 4)) 2^(5 (j mod 4)): pass i adds the digits j = i mod
  // 4 from subtable floor(j / 4), then five doublings move on to the next pass. (j runs down
  // past 0 by wrapping round.)
  for (size_t pass = 4; pass-- > 0;) {
    for (size_t j = pass + ((num_digits - 1 - pass) & ~size_t{3}); j < num_digits; j -= 4) {
      const int16_t d = rnaf[j];
      const int16_t is_neg = static_cast<int16_t>((d >> 15) & 1);
      const int16_t idx = static_cast<int16_t>(((d ^ (d >> 15)) + is_neg) >> 1);
      const limb* subtable = &ctx->scalar_mul_base_table[(j / 4) * subtable_limbs];
      std::memset(x, 0, sizeof(x));
      std::memset(y, 0, sizeof(y));
      for (size_t m = 0; m < kTableEntries; m++) {
        const limb match = constant_time_eq_w(m, static_cast<limb>(idx));
        felem_cmov(ctx, x, match, &subtable[m * entry_limbs]);
        felem_cmov(ctx, y, match, &subtable[m * entry_limbs + n]);
      }
      ctx->felem_neg(neg_y, y);
      felem_cmov(ctx, y, limb{0} - static_cast<limb>(is_neg), neg_y);
      ctx->point_add(res_x, res_y, res_z, res_x, res_y, res_z, 1, x, y, ctx->felem_one);
    }
    if (pass != 0) {
      for (int k = 0; k < 5; k++) {
        ctx->point_dbl(res_x, res_y, res_z, res_x, res_y, res_z);
      }
    }
  }

  // The recoding made the scalar odd: an even scalar gets G taken off again.
  felem_copy(ctx, x, &ctx->scalar_mul_base_table[0]);
  ctx->felem_neg(y, &ctx->scalar_mul_base_table[n]);
  ec_nistp_felem t_x, t_y, t_z;
  ctx->point_add(t_x, t_y, t_z, res_x, res_y, res_z, 1, x, y, ctx->felem_one);
  const limb is_even = constant_time_is_zero_w(scalar->words[0] & 1);
  felem_cmov(ctx, res_x, is_even, t_x);
  felem_cmov(ctx, res_y, is_even, t_y);
  felem_cmov(ctx, res_z, is_even, t_z);

  felem_copy(ctx, x_out, res_x);
  felem_copy(ctx, y_out, res_y);
  felem_copy(ctx, z_out, res_z);
  TESSIL_cleanse(rnaf, sizeof(rnaf));
  TESSIL_cleanse(x, sizeof(x));
  TESSIL_cleanse(y, sizeof(y));
  TESSIL_cleanse(neg_y, sizeof(neg_y));
}

void ec_nistp_scalar_mul_public(const ec_nistp_meth* ctx, limb* x_out, limb* y_out, limb* z_out,
                                const EC_SCALAR* g_scalar, const limb* x_p, const limb* y_p,
                                const limb* z_p, const EC_SCALAR* p_scalar) {
  const size_t n = ctx->felem_num_limbs;
  const size_t bits = ctx->felem_num_bits;
  const size_t stride = 3 * n;

  limb p_table[kTableEntries * 3 * 9];
  generate_table(ctx, p_table, x_p, y_p, z_p);
  const limb* g_table = ctx->scalar_mul_base_table;

  int8_t p_wnaf[kMaxNafDigits] = {0};
  int8_t g_wnaf[kMaxNafDigits] = {0};
  ec_compute_wNAF(p_wnaf, p_scalar, bits, kNafWindow);
  ec_compute_wNAF(g_wnaf, g_scalar, bits, kNafWindow);

  ec_nistp_felem res_x, res_y, res_z, ftmp;
  bool res_is_inf = true;
  // Adds digit d's entry (x, y, z) to the accumulator, or starts it with the entry; the first
  // digit met is the top one of a non-negative scalar, so a starting entry is never negated.
  auto accumulate = [&](int d, const limb* x, const limb* z, int mixed) {
    const limb* y = x + n;
    if (res_is_inf) {
      felem_copy(ctx, res_x, x);
      felem_copy(ctx, res_y, y);
      felem_copy(ctx, res_z, z);
      res_is_inf = false;
      return;
    }
    if (d < 0) {
      ctx->felem_neg(ftmp, y);
      y = ftmp;
    }
    ctx->point_add(res_x, res_y, res_z, res_x, res_y, res_z, mixed, x, y, z);
  };
  auto index = [](int d) { return static_cast<size_t>((d < 0 ? -d : d) - 1) / 2; };
  for (size_t k = bits; k <= bits; k--) {
    if (const int d = p_wnaf[k]; d != 0) {
      const limb* entry = &p_table[index(d) * stride];
      accumulate(d, entry, entry + 2 * n, 0);
    }
    if (const int d = g_wnaf[k]; d != 0) {
      accumulate(d, &g_table[index(d) * 2 * n], ctx->felem_one, 1);
    }
    if (k != 0 && !res_is_inf) {
      ctx->point_dbl(res_x, res_y, res_z, res_x, res_y, res_z);
    }
  }
  if (!res_is_inf) {
    felem_copy(ctx, x_out, res_x);
    felem_copy(ctx, y_out, res_y);
    felem_copy(ctx, z_out, res_z);
  }
}

TESSIL_END_NAMESPACE
