// The P-256 method: field elements in Montgomery form (R = 2^256) on the P-256 kernels; the
// variable-point multiplication on the verified routine, the generator multiplication by signed
// 7-bit windows over the precomputed table without doublings, the public double multiplication
// for signature checks, the fixed inversion chain modulo the order and the x-coordinate check
// without inversion.
#include <cstring>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil/crypto/core/ec/ec_nistp.hpp"
#include "tessil/crypto/core/ec/p256.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/method_table.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

constexpr size_t kWords = 4;
using felem = uint64_t[kWords];

// 2^256 mod p, the Z of an affine point entering Jacobian form.
constexpr uint64_t kMontOne[kWords] = {0x0000000000000001, 0xffffffff00000000,
                                       0xffffffffffffffff, 0x00000000fffffffe};
// The plain one: a Montgomery product with it leaves Montgomery form.
constexpr uint64_t kOne[kWords] = {1, 0, 0, 0};

// Word by word through general registers: src was just written a word at a time, and a wider
// load over narrower stores would wait for them to reach the cache.
void copy_conditional(uint64_t dst[kWords], const uint64_t src[kWords], crypto_word_t move) {
  const crypto_word_t mask1 = 0u - move;
  const crypto_word_t mask2 = ~mask1;
  for (size_t i = 0; i < kWords; i++) {
    dst[i] = (value_barrier_u64(src[i]) & mask1) ^ (value_barrier_u64(dst[i]) & mask2);
  }
}

// All ones when in is nonzero.
crypto_word_t is_not_zero(crypto_word_t in) { return ~constant_time_is_zero_w(in); }

// The scalar's 32 little-endian bytes and a zero byte, so that a 16-bit read at byte 31 or 32
// sees zeros above bit 255.
struct ScalarBytes {
  uint8_t b[33];
  explicit ScalarBytes(const EC_SCALAR* s) {
    for (size_t i = 0; i < 32; i++) {
      b[i] = static_cast<uint8_t>(s->words[i / 8] >> (8 * (i % 8)));
    }
    b[32] = 0;
  }
  // The 16-bit little-endian value at `byte`, shifted right and masked.
  crypto_word_t window(size_t bit, crypto_word_t mask) const {
    const size_t at = bit / 8;
    const crypto_word_t v = static_cast<crypto_word_t>(b[at]) |
                            (static_cast<crypto_word_t>(b[at + 1]) << 8);
    return (v >> (bit % 8)) & mask;
  }
};

// Window 0 of the generator: bits 0 ... 6 above an implied zero.
crypto_word_t calc_first_wvalue(const ScalarBytes& s) { return (s.b[0] << 1) & 0xfe; }
// Window i (1 ... 36): bits 7i - 1 ... 7i + 6.
crypto_word_t calc_wvalue(const ScalarBytes& s, size_t i) { return s.window(7 * i - 1, 0xff); }

// The verified variable-point multiplication in the form the processor allows (MULX and ADX, or
// the portable one), chosen at this call.
void p256_scalar_mul_selected(uint64_t res[12], const uint64_t scalar[4],
                              const uint64_t point[12]) {
  p256_montjscalarmul_selector(res, scalar, point);
}

void point_from_jacobian(P256_POINT* out, const EC_JACOBIAN* in) {
  std::memcpy(out->X, in->X.words, sizeof(out->X));
  std::memcpy(out->Y, in->Y.words, sizeof(out->Y));
  std::memcpy(out->Z, in->Z.words, sizeof(out->Z));
}
// Only the low four words of each coordinate are written.
void point_to_jacobian(EC_JACOBIAN* out, const P256_POINT* in) {
  std::memcpy(out->X.words, in->X, sizeof(in->X));
  std::memcpy(out->Y.words, in->Y, sizeof(in->Y));
  std::memcpy(out->Z.words, in->Z, sizeof(in->Z));
}

// r = p_scalar·p by signed 5-bit windows from the top over a 16-entry table of (k + 1)·p.
void windowed_mul(const p256_kernel_set& k, P256_POINT* r, const EC_JACOBIAN* p,
                  const EC_SCALAR* p_scalar) {
  const ScalarBytes str(p_scalar);
  alignas(64) P256_POINT table[16];
  alignas(32) P256_POINT h;
  alignas(32) felem tmp;

  // table[m - 1] = m·p, each multiple from the ones before it.
  point_from_jacobian(&table[0], p);
  P256_POINT* t = table;
  k.point_double(&t[1], &t[0]);
  k.point_add(&t[2], &t[1], &t[0]);
  k.point_double(&t[3], &t[1]);
  k.point_double(&t[5], &t[2]);
  k.point_double(&t[7], &t[3]);
  k.point_double(&t[11], &t[5]);
  k.point_add(&t[4], &t[3], &t[0]);
  k.point_add(&t[6], &t[5], &t[0]);
  k.point_add(&t[8], &t[7], &t[0]);
  k.point_add(&t[12], &t[11], &t[0]);
  k.point_double(&t[13], &t[6]);
  k.point_double(&t[9], &t[4]);
  k.point_add(&t[14], &t[13], &t[0]);
  k.point_add(&t[10], &t[9], &t[0]);
  k.point_double(&t[15], &t[7]);

  // The top window (bits 254 ... 259) is never negative; five doublings follow every window.
  crypto_word_t wvalue = p256_booth_recode_w5(str.window(254, 0x3f));
  k.select_w5(r, table, static_cast<int>(wvalue >> 1));
  for (size_t index = 250; index > 0; index -= 5) {
    for (int i = 0; i < 5; i++) {
      k.point_double(r, r);
    }
    wvalue = p256_booth_recode_w5(str.window(index - 1, 0x3f));
    k.select_w5(&h, table, static_cast<int>(wvalue >> 1));
    ecp_nistz256_neg(tmp, h.Y);
    copy_conditional(h.Y, tmp, wvalue & 1);
    k.point_add(r, r, &h);
  }
  for (int i = 0; i < 5; i++) {
    k.point_double(r, r);
  }

  // The last window: bits 0 ... 4 above an implied zero.
  wvalue = p256_booth_recode_w5((str.b[0] << 1) & 0x3f);
  k.select_w5(&h, table, static_cast<int>(wvalue >> 1));
  ecp_nistz256_neg(tmp, h.Y);
  copy_conditional(h.Y, tmp, wvalue & 1);
  k.point_add(r, r, &h);
}

int ecp_nistz256_get_affine(const EC_GROUP* group, const EC_JACOBIAN* point, EC_FELEM* x,
                            EC_FELEM* y) {
  TESSIL_CHECK(group->field.N.width == kWords);
  if (ec_GFp_simple_is_at_infinity_public(group, point)) {
    TESSIL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  // One inversion of Z^2 serves both coordinates.
  felem z2, z_inv2;
  ecp_nistz256_sqr_mont(z2, point->Z.words);
  bignum_montinv_p256(z_inv2, z2);
  if (x != nullptr) {
    ecp_nistz256_mul_mont(x->words, z_inv2, point->X.words);
  }
  if (y != nullptr) {
    // Y Z / Z^4
    felem z_inv4, t;
    ecp_nistz256_sqr_mont(z_inv4, z_inv2);
    ecp_nistz256_mul_mont(t, point->Y.words, point->Z.words);
    ecp_nistz256_mul_mont(y->words, t, z_inv4);
  }
  return 1;
}

void ecp_nistz256_add(const EC_GROUP* /*group*/, EC_JACOBIAN* r, const EC_JACOBIAN* a_,
                      const EC_JACOBIAN* b_) {
  alignas(32) P256_POINT a, b;
  point_from_jacobian(&a, a_);
  point_from_jacobian(&b, b_);
  ecp_nistz256_point_add(&a, &a, &b);
  point_to_jacobian(r, &a);
}

void ecp_nistz256_dbl(const EC_GROUP* /*group*/, EC_JACOBIAN* r, const EC_JACOBIAN* a_) {
  alignas(32) P256_POINT a;
  point_from_jacobian(&a, a_);
  ecp_nistz256_point_double(&a, &a);
  point_to_jacobian(r, &a);
}

void ecp_nistz256_point_mul(const EC_GROUP* /*group*/, EC_JACOBIAN* r, const EC_JACOBIAN* p,
                            const EC_SCALAR* scalar) {
  p256_point_mul(kP256Dispatched, r, p, scalar);
}

void ecp_nistz256_point_mul_base(const EC_GROUP* group, EC_JACOBIAN* r, const EC_SCALAR* scalar) {
  TESSIL_CHECK(group->field.N.width == kWords);
  p256_point_mul_base(kP256Dispatched, r, scalar);
}

void ecp_nistz256_points_mul_public(const EC_GROUP* group, EC_JACOBIAN* r,
                                    const EC_SCALAR* g_scalar, const EC_JACOBIAN* p_,
                                    const EC_SCALAR* p_scalar) {
  TESSIL_CHECK(group->field.N.width == kWords);
  TESSIL_CHECK(g_scalar != nullptr && p_ != nullptr && p_scalar != nullptr);
  p256_points_mul_public(kP256Dispatched, r, g_scalar, p_, p_scalar);
}

int ecp_nistz256_cmp_x_coordinate(const EC_GROUP* group, const EC_JACOBIAN* p,
                                  const EC_SCALAR* r) {
  TESSIL_CHECK(group->field.N.width == kWords && group->order.N.width == kWords);
  if (ec_GFp_simple_is_at_infinity(group, p)) {
    return 0;
  }
  // x = X / Z^2 equals r exactly when r Z^2 = X; with r plain, the Montgomery product r Z^2 is
  // plain, so it is compared with X out of Montgomery form.
  felem z2, a, x0;
  ecp_nistz256_mul_mont(z2, p->Z.words, p->Z.words);
  ecp_nistz256_mul_mont(a, r->words, z2);
  ecp_nistz256_mul_mont(x0, p->X.words, kOne);
  if (std::memcmp(a, x0, sizeof(a)) == 0) {
    return 1;
  }
  // Since p < 2n, an x below p reduces to r modulo n only as r or as r + n.
  felem t;
  if (bn_add_words(t, r->words, group->order.N.d, kWords) != 0 ||
      !bn_less_than_words(t, group->field.N.d, kWords)) {
    return 0;
  }
  ecp_nistz256_mul_mont(t, t, z2);
  return std::memcmp(t, x0, sizeof(t)) == 0;
}

}  // namespace

const p256_kernel_set kP256Dispatched = {
    ecp_nistz256_point_double, ecp_nistz256_point_add, ecp_nistz256_point_add_affine,
    ecp_nistz256_select_w5,    ecp_nistz256_select_w7, p256_scalar_mul_selected,
};
const p256_kernel_set kP256Portable = {
    ecp_nistz256_point_doubleq,  ecp_nistz256_point_addq,     ecp_nistz256_point_add_affineq,
    ecp_nistz256_select_w5_128, ecp_nistz256_select_w7_128, p256_montjscalarmul_alt,
};

namespace {

// s = the top bit of the (w + 1)-bit value; d = 2^(w+1) - 1 - v when s is set, else v; the
// digit's magnitude is (d >> 1) + (d & 1), its sign s.
template <int kW>
crypto_word_t booth_recode(crypto_word_t in) {
  const crypto_word_t s = ~((in >> kW) - 1);
  crypto_word_t d = (crypto_word_t{1} << (kW + 1)) - in - 1;
  d = (d & s) | (in & ~s);
  d = (d >> 1) + (d & 1);
  return (d << 1) + (s & 1);
}

}  // namespace

crypto_word_t p256_booth_recode_w7(crypto_word_t in) { return booth_recode<7>(in); }
crypto_word_t p256_booth_recode_w5(crypto_word_t in) { return booth_recode<5>(in); }

void p256_point_mul(const p256_kernel_set& k, EC_JACOBIAN* r, const EC_JACOBIAN* p,
                    const EC_SCALAR* scalar) {
  uint64_t in[3 * kWords], out[3 * kWords];
  ec_nistp_coordinates_to_point(in, p->X.words, p->Y.words, p->Z.words, kWords);
  k.scalar_mul(out, scalar->words, in);
  ec_nistp_point_to_coordinates(r->X.words, r->Y.words, r->Z.words, out, kWords);
}

void p256_point_mul_base(const p256_kernel_set& k, EC_JACOBIAN* r, const EC_SCALAR* scalar) {
  const ScalarBytes str(scalar);
  alignas(32) P256_POINT p;
  alignas(32) P256_POINT_AFFINE t;
  alignas(32) felem neg_y;

  // Window 0 sets the accumulator: infinity (all zero) for a zero digit.
  crypto_word_t wvalue = p256_booth_recode_w7(calc_first_wvalue(str));
  k.select_w7(&t, ecp_nistz256_precomputed[0], static_cast<int>(wvalue >> 1));
  ecp_nistz256_neg(neg_y, t.Y);
  copy_conditional(t.Y, neg_y, wvalue & 1);
  std::memcpy(p.X, t.X, sizeof(p.X));
  std::memcpy(p.Y, t.Y, sizeof(p.Y));
  const crypto_word_t nonzero = is_not_zero(wvalue >> 1);
  for (size_t i = 0; i < kWords; i++) {
    p.Z[i] = kMontOne[i] & nonzero;
  }

  // Every window adds, a zero digit adding the all-zero entry (infinity). Before window i the
  // accumulated multiple is below 2^(7i) in magnitude and a nonzero added one at least 2^(7i),
  // so for scalars below n the two points are never equal or opposite.
  for (size_t i = 1; i < 37; i++) {
    wvalue = p256_booth_recode_w7(calc_wvalue(str, i));
    k.select_w7(&t, ecp_nistz256_precomputed[i], static_cast<int>(wvalue >> 1));
    ecp_nistz256_neg(neg_y, t.Y);
    copy_conditional(t.Y, neg_y, wvalue & 1);
    k.point_add_affine(&p, &p, &t);
  }
  point_to_jacobian(r, &p);
}

void p256_points_mul_public(const p256_kernel_set& k, EC_JACOBIAN* r, const EC_SCALAR* g_scalar,
                            const EC_JACOBIAN* p_, const EC_SCALAR* p_scalar) {
  const ScalarBytes str(g_scalar);
  alignas(32) P256_POINT p, tmp;
  alignas(32) P256_POINT_AFFINE t;

  // The generator part: the constant-time schedule with entries read at their index and zero
  // digits skipped.
  crypto_word_t wvalue = p256_booth_recode_w7(calc_first_wvalue(str));
  crypto_word_t digit = wvalue >> 1;
  if (digit != 0) {
    const P256_POINT_AFFINE& e = ecp_nistz256_precomputed[0][digit - 1];
    std::memcpy(p.X, e.X, sizeof(p.X));
    if (wvalue & 1) {
      ecp_nistz256_neg(p.Y, e.Y);
    } else {
      std::memcpy(p.Y, e.Y, sizeof(p.Y));
    }
    std::memcpy(p.Z, kMontOne, sizeof(p.Z));
  } else {
    std::memset(&p, 0, sizeof(p));
  }
  for (size_t i = 1; i < 37; i++) {
    wvalue = p256_booth_recode_w7(calc_wvalue(str, i));
    digit = wvalue >> 1;
    if (digit == 0) {
      continue;
    }
    t = ecp_nistz256_precomputed[i][digit - 1];
    if (wvalue & 1) {
      ecp_nistz256_neg(t.Y, t.Y);
    }
    k.point_add_affine(&p, &p, &t);
  }

  windowed_mul(k, &tmp, p_, p_scalar);
  k.point_add(&p, &p, &tmp);
  point_to_jacobian(r, &p);
}

void ecp_nistz256_inv0_mod_ord(const EC_GROUP* /*group*/, EC_SCALAR* out, const EC_SCALAR* in) {
  // The powers in^1, 2, 3, 5, 7, 10, 15, 21, 42, 47, 63, 2^8 - 1, 2^16 - 1, 2^32 - 1.
  enum { i_1, i_10, i_11, i_101, i_111, i_1010, i_1111, i_10101, i_101010, i_101111, i_x6, i_x8,
         i_x16, i_x32 };
  uint64_t table[14][kWords];
  std::memcpy(table[i_1], in->words, sizeof(table[i_1]));
  ecp_nistz256_ord_sqr_mont(table[i_10], table[i_1], 1);
  ecp_nistz256_ord_mul_mont(table[i_11], table[i_1], table[i_10]);
  ecp_nistz256_ord_mul_mont(table[i_101], table[i_11], table[i_10]);
  ecp_nistz256_ord_mul_mont(table[i_111], table[i_101], table[i_10]);
  ecp_nistz256_ord_sqr_mont(table[i_1010], table[i_101], 1);
  ecp_nistz256_ord_mul_mont(table[i_1111], table[i_1010], table[i_101]);
  ecp_nistz256_ord_sqr_mont(table[i_10101], table[i_1010], 1);
  ecp_nistz256_ord_mul_mont(table[i_10101], table[i_10101], table[i_1]);
  ecp_nistz256_ord_sqr_mont(table[i_101010], table[i_10101], 1);
  ecp_nistz256_ord_mul_mont(table[i_101111], table[i_101010], table[i_101]);
  ecp_nistz256_ord_mul_mont(table[i_x6], table[i_101010], table[i_10101]);
  ecp_nistz256_ord_sqr_mont(table[i_x8], table[i_x6], 2);
  ecp_nistz256_ord_mul_mont(table[i_x8], table[i_x8], table[i_11]);
  ecp_nistz256_ord_sqr_mont(table[i_x16], table[i_x8], 8);
  ecp_nistz256_ord_mul_mont(table[i_x16], table[i_x16], table[i_x8]);
  ecp_nistz256_ord_sqr_mont(table[i_x32], table[i_x16], 16);
  ecp_nistz256_ord_mul_mont(table[i_x32], table[i_x32], table[i_x16]);

  // in^(2^64 - 1)·2^32 ..., then the pairs (squarings, table index) of the chain for n - 2.
  uint64_t acc[kWords];
  ecp_nistz256_ord_sqr_mont(acc, table[i_x32], 64);
  ecp_nistz256_ord_mul_mont(acc, acc, table[i_x32]);
  static constexpr struct {
    uint8_t squarings, index;
  } kChain[27] = {
      {32, i_x32},   {6, i_101111}, {5, i_111},    {4, i_11},    {5, i_1111},  {5, i_10101},
      {4, i_101},    {3, i_101},    {3, i_101},    {5, i_111},   {9, i_101111}, {6, i_1111},
      {2, i_1},      {5, i_1},      {6, i_1111},   {5, i_111},   {4, i_111},   {5, i_111},
      {5, i_101},    {3, i_11},     {10, i_101111}, {2, i_11},   {5, i_11},    {5, i_11},
      {3, i_1},      {7, i_10101},  {6, i_1111},
  };
  for (const auto& step : kChain) {
    ecp_nistz256_ord_sqr_mont(acc, acc, step.squarings);
    ecp_nistz256_ord_mul_mont(acc, acc, table[step.index]);
  }
  std::memcpy(out->words, acc, sizeof(acc));
}

int ecp_nistz256_scalar_to_montgomery_inv_vartime(const EC_GROUP* group, EC_SCALAR* out,
                                                  const EC_SCALAR* in) {
  if (!CRYPTO_is_AVX_capable()) {
    return ec_simple_scalar_to_montgomery_inv_vartime(group, out, in);
  }
  TESSIL_CHECK(group->order.N.width == kWords);
  if (!beeu_mod_inverse_vartime(out->words, in->words, group->order.N.d)) {
    return 0;
  }
  // The inverse is plain; the caller wants it in Montgomery form.
  ec_scalar_to_montgomery(group, out, out);
  return 1;
}

TESSIL_DEFINE_METHOD_FUNCTION(EC_METHOD, EC_GFp_nistz256_method) {
  std::memset(out, 0, sizeof(*out));
  out->point_get_affine_coordinates = ecp_nistz256_get_affine;
  out->add = ecp_nistz256_add;
  out->dbl = ecp_nistz256_dbl;
  out->mul = ecp_nistz256_point_mul;
  out->mul_base = ecp_nistz256_point_mul_base;
  out->mul_public = ecp_nistz256_points_mul_public;
  out->felem_mul = ec_GFp_mont_felem_mul;
  out->felem_sqr = ec_GFp_mont_felem_sqr;
  out->felem_to_bytes = ec_GFp_mont_felem_to_bytes;
  out->felem_from_bytes = ec_GFp_mont_felem_from_bytes;
  out->felem_reduce = ec_GFp_mont_felem_reduce;
  out->felem_exp = ec_GFp_mont_felem_exp;
  out->scalar_inv0_montgomery = ecp_nistz256_inv0_mod_ord;
  out->scalar_to_montgomery_inv_vartime = ecp_nistz256_scalar_to_montgomery_inv_vartime;
  out->cmp_x_coordinate = ecp_nistz256_cmp_x_coordinate;
}

TESSIL_END_NAMESPACE
