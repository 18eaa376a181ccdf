// Constant-time scalar multiplication for the generic method: a 5-bit fixed window for one
// point, signed 6-bit windows for up to three points at once, and a 5-teeth comb over affine
// tables. The doublings, additions and full table scans depend only on the bit lengths of the
// order and the field; table entries are chosen with masks and negation is a masked select.
#include <cstring>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

size_t order_width(const EC_GROUP* group) { return static_cast<size_t>(group->order.N.width); }

unsigned scalar_bit(const EC_GROUP* group, const EC_SCALAR* scalar, size_t i) {
  return static_cast<unsigned>(bn_is_bit_set_words(scalar->words, order_width(group), i));
}

// table[j] = j p for j = 0 .. num - 1 (table[0] infinity).
void make_multiples(const EC_GROUP* group, EC_JACOBIAN* table, size_t num, const EC_JACOBIAN* p) {
  ec_GFp_simple_point_set_to_infinity(group, &table[0]);
  ec_GFp_simple_point_copy(&table[1], p);
  for (size_t j = 2; j < num; j++) {
    if (j & 1) {
      ec_GFp_mont_add(group, &table[j], &table[1], &table[j - 1]);
    } else {
      ec_GFp_mont_dbl(group, &table[j], &table[j / 2]);
    }
  }
}

// out = table[index], reading every entry.
void select_entry(const EC_GROUP* group, EC_JACOBIAN* out, const EC_JACOBIAN* table, size_t num,
                  crypto_word_t index) {
  ec_GFp_simple_point_init(out);
  for (size_t j = 0; j < num; j++) {
    ec_point_select(group, out, constant_time_eq_w(j, index), &table[j], out);
  }
}

// The comb's stride: five teeth cover the field's bit length.
size_t comb_stride(const EC_GROUP* group) { return (EC_GROUP_get_degree(group) + 4) / 5; }

}  // namespace

void ec_GFp_mont_mul(const EC_GROUP* group, EC_JACOBIAN* r, const EC_JACOBIAN* p,
                     const EC_SCALAR* scalar) {
  // p is read only while the table is built, so r may be p.
  EC_JACOBIAN precomp[32];
  make_multiples(group, precomp, 32, p);

  EC_JACOBIAN tmp;
  bool r_is_at_infinity = true;
  const unsigned bits = static_cast<unsigned>(EC_GROUP_order_bits(group));
  for (unsigned i = bits - 1; i < bits; i--) {
    if (!r_is_at_infinity) {
      ec_GFp_mont_dbl(group, r, r);
    }
    if (i % 5 == 0) {
      // Bits i + 4 .. i; the top window may read bits above the order's length, which are zero.
      crypto_word_t window = 0;
      for (unsigned k = 5; k-- > 0;) {
        window = (window << 1) | scalar_bit(group, scalar, i + k);
      }
      select_entry(group, &tmp, precomp, 32, window);
      if (r_is_at_infinity) {
        ec_GFp_simple_point_copy(r, &tmp);
        r_is_at_infinity = false;
      } else {
        ec_GFp_mont_add(group, r, r, &tmp);
      }
    }
  }
  if (r_is_at_infinity) {
    ec_GFp_simple_point_set_to_infinity(group, r);
  }
  TESSIL_cleanse(&tmp, sizeof(tmp));
}

void ec_GFp_mont_mul_base(const EC_GROUP* group, EC_JACOBIAN* r, const EC_SCALAR* scalar) {
  ec_GFp_mont_mul(group, r, &group->generator.raw, scalar);
}

void ec_GFp_mont_batch_get_window(const EC_GROUP* group, EC_JACOBIAN* out,
                                  const EC_JACOBIAN precomp[17], const EC_SCALAR* scalar,
                                  unsigned i) {
  // Bits i + 4 .. i and, below them, bit i - 1 (the top bit of the window below).
  unsigned window = 0;
  for (unsigned k = 5; k-- > 0;) {
    window = (window << 1) | scalar_bit(group, scalar, i + k);
  }
  window <<= 1;
  if (i > 0) {
    window |= scalar_bit(group, scalar, i - 1);
  }
  uint8_t sign, digit;
  ec_GFp_nistp_recode_scalar_bits(&sign, &digit, static_cast<uint8_t>(window));
  select_entry(group, out, precomp, 17, digit);
  EC_FELEM neg_y;
  ec_felem_neg(group, &neg_y, &out->Y);
  ec_felem_select(group, &out->Y, BN_ULONG{0} - sign, &neg_y, &out->Y);
}

void ec_GFp_mont_mul_batch(const EC_GROUP* group, EC_JACOBIAN* r, const EC_JACOBIAN* p0,
                           const EC_SCALAR* s0, const EC_JACOBIAN* p1, const EC_SCALAR* s1,
                           const EC_JACOBIAN* p2, const EC_SCALAR* s2) {
  EC_JACOBIAN precomp[3][17];
  make_multiples(group, precomp[0], 17, p0);
  make_multiples(group, precomp[1], 17, p1);
  if (p2 != nullptr) {
    make_multiples(group, precomp[2], 17, p2);
  }

  EC_JACOBIAN tmp;
  const unsigned bits = static_cast<unsigned>(EC_GROUP_order_bits(group));
  // The windows sit on multiples of 5, the top one possibly at bits itself.
  const unsigned start = bits - bits % 5;
  for (unsigned i = start; i <= start; i--) {
    if (i != start) {
      ec_GFp_mont_dbl(group, r, r);
    }
    if (i % 5 == 0) {
      ec_GFp_mont_batch_get_window(group, &tmp, precomp[0], s0, i);
      if (i == start) {
        ec_GFp_simple_point_copy(r, &tmp);
      } else {
        ec_GFp_mont_add(group, r, r, &tmp);
      }
      ec_GFp_mont_batch_get_window(group, &tmp, precomp[1], s1, i);
      ec_GFp_mont_add(group, r, r, &tmp);
      if (p2 != nullptr) {
        ec_GFp_mont_batch_get_window(group, &tmp, precomp[2], s2, i);
        ec_GFp_mont_add(group, r, r, &tmp);
      }
    }
  }
  TESSIL_cleanse(&tmp, sizeof(tmp));
}

int ec_GFp_mont_init_precomp(const EC_GROUP* group, EC_PRECOMP* out, const EC_JACOBIAN* p) {
  // comb[j - 1] = sum of 2^(k s) p over the bits k of j.
  const size_t stride = comb_stride(group);
  EC_JACOBIAN comb[(1 << 5) - 1];
  ec_GFp_simple_point_copy(&comb[0], p);
  for (unsigned k = 1; k < 5; k++) {
    const size_t bit = size_t{1} << k;
    ec_GFp_mont_dbl(group, &comb[bit - 1], &comb[bit / 2 - 1]);
    for (size_t j = 1; j < stride; j++) {
      ec_GFp_mont_dbl(group, &comb[bit - 1], &comb[bit - 1]);
    }
    for (size_t j = 1; j < bit; j++) {
      ec_GFp_mont_add(group, &comb[bit - 1 + j], &comb[bit - 1], &comb[j - 1]);
    }
  }
  return ec_jacobian_to_affine_batch(group, out->comb, comb, sizeof(comb) / sizeof(comb[0]));
}

void ec_GFp_mont_get_comb_window(const EC_GROUP* group, EC_JACOBIAN* out,
                                 const EC_PRECOMP* precomp, const EC_SCALAR* scalar, unsigned i) {
  const size_t stride = comb_stride(group);
  crypto_word_t window = 0;
  for (unsigned k = 0; k < 5; k++) {
    window |= crypto_word_t{scalar_bit(group, scalar, i + k * stride)} << k;
  }
  ec_GFp_simple_point_init(out);
  for (size_t j = 1; j < 32; j++) {
    const BN_ULONG match = constant_time_eq_w(j, window);
    ec_felem_select(group, &out->X, match, &precomp->comb[j - 1].X, &out->X);
    ec_felem_select(group, &out->Y, match, &precomp->comb[j - 1].Y, &out->Y);
  }
  // Window 0 is infinity: Z stays zero.
  ec_felem_select(group, &out->Z, constant_time_is_zero_w(window), &out->Z, ec_felem_one(group));
}

void ec_GFp_mont_mul_precomp(const EC_GROUP* group, EC_JACOBIAN* r, const EC_PRECOMP* p0,
                             const EC_SCALAR* s0, const EC_PRECOMP* p1, const EC_SCALAR* s1,
                             const EC_PRECOMP* p2, const EC_SCALAR* s2) {
  const size_t stride = comb_stride(group);
  if (stride == 0) {
    ec_GFp_simple_point_set_to_infinity(group, r);
    return;
  }
  EC_JACOBIAN tmp;
  for (unsigned i = static_cast<unsigned>(stride) - 1; i < stride; i--) {
    const bool first = i == stride - 1;
    if (!first) {
      ec_GFp_mont_dbl(group, r, r);
    }
    ec_GFp_mont_get_comb_window(group, &tmp, p0, s0, i);
    if (first) {
      ec_GFp_simple_point_copy(r, &tmp);
    } else {
      ec_GFp_mont_add(group, r, r, &tmp);
    }
    if (p1 != nullptr) {
      ec_GFp_mont_get_comb_window(group, &tmp, p1, s1, i);
      ec_GFp_mont_add(group, r, r, &tmp);
    }
    if (p2 != nullptr) {
      ec_GFp_mont_get_comb_window(group, &tmp, p2, s2, i);
      ec_GFp_mont_add(group, r, r, &tmp);
    }
  }
  TESSIL_cleanse(&tmp, sizeof(tmp));
}

TESSIL_END_NAMESPACE
