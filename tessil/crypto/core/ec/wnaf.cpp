// Variable-time multiplication for public scalars (signature verification): width-5
// non-adjacent forms of every scalar over one shared chain of doublings, with tables of the odd
// multiples P, 3P, ..., 15P. It branches and indexes on the digits: never give it a secret.
#include <cstring>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// Digits of an order of up to 528 bits.
constexpr size_t kMaxDigits = 529;
constexpr int kWindow = 4;
constexpr size_t kTableSize = size_t{1} << (kWindow - 1);
// Up to this many points the digit strings and tables live on the stack.
constexpr size_t kStackPoints = 3;

using Digits = int8_t[kMaxDigits];
using OddMultiples = EC_JACOBIAN[kTableSize];

// out[j] = (2j + 1) p.
void make_odd_multiples(const EC_GROUP* group, EC_JACOBIAN* out, const EC_JACOBIAN* p) {
  ec_GFp_simple_point_copy(&out[0], p);
  EC_JACOBIAN two_p;
  ec_GFp_mont_dbl(group, &two_p, p);
  for (size_t j = 1; j < kTableSize; j++) {
    ec_GFp_mont_add(group, &out[j], &out[j - 1], &two_p);
  }
}

// out = digit P for an odd digit from the table of odd multiples.
void lookup(const EC_GROUP* group, EC_JACOBIAN* out, const EC_JACOBIAN* table, int8_t digit) {
  if (digit < 0) {
    ec_GFp_simple_point_copy(out, &table[(-digit) >> 1]);
    ec_GFp_simple_invert(group, out);
  } else {
    ec_GFp_simple_point_copy(out, &table[digit >> 1]);
  }
}

}  // namespace

void ec_compute_wNAF(int8_t* out, const EC_SCALAR* scalar, size_t bits, int w) {
  TESSIL_CHECK(0 < w && w <= 7);
  TESSIL_CHECK(bits != 0);
  const int bit = 1 << w;
  const int next_bit = bit << 1;
  const int mask = next_bit - 1;
  // The words that hold the scalar's `bits` bits; bits beyond them read as zero.
  const size_t num_words = (bits + BN_BITS2 - 1) / BN_BITS2;
  int window = static_cast<int>(scalar->words[0] & static_cast<BN_ULONG>(mask));
  for (size_t j = 0; j < bits + 1; j++) {
    TESSIL_CHECK(0 <= window && window <= next_bit);
    int digit = 0;
    if (window & 1) {
      if (window & bit) {
        digit = window - next_bit;
        // Near the top a positive digit keeps the string at bits + 1 digits.
        if (j + w + 1 >= bits) {
          digit = window & (bit - 1);
        }
      } else {
        digit = window;
      }
      window -= digit;
      // Now window is 0, bit or next_bit.
    }
    out[j] = static_cast<int8_t>(digit);
    window >>= 1;
    window += bit * bn_is_bit_set_words(scalar->words, num_words, j + w + 1);
  }
  TESSIL_CHECK(window == 0);
}

int ec_GFp_mont_mul_public_batch(const EC_GROUP* group, EC_JACOBIAN* r, const EC_SCALAR* g_scalar,
                                 const EC_JACOBIAN* points, const EC_SCALAR* scalars, size_t num) {
  const size_t bits = static_cast<size_t>(EC_GROUP_order_bits(group));
  const size_t digits = bits + 1;
  TESSIL_CHECK(digits <= kMaxDigits);

  Digits g_wNAF;
  OddMultiples g_precomp;
  Digits wNAF_stack[kStackPoints];
  OddMultiples precomp_stack[kStackPoints];
  Digits* wNAF = wNAF_stack;
  OddMultiples* precomp = precomp_stack;
  if (num > kStackPoints) {
    wNAF = static_cast<Digits*>(TESSIL_calloc(num, sizeof(Digits)));
    precomp = static_cast<OddMultiples*>(TESSIL_calloc(num, sizeof(OddMultiples)));
    if (wNAF == nullptr || precomp == nullptr) {
      TESSIL_free(wNAF);
      TESSIL_free(precomp);
      return 0;
    }
  }

  if (g_scalar != nullptr) {
    ec_compute_wNAF(g_wNAF, g_scalar, bits, kWindow);
    make_odd_multiples(group, g_precomp, &group->generator.raw);
  }
  for (size_t i = 0; i < num; i++) {
    ec_compute_wNAF(wNAF[i], &scalars[i], bits, kWindow);
    make_odd_multiples(group, precomp[i], &points[i]);
  }

  EC_JACOBIAN tmp;
  bool r_is_at_infinity = true;
  auto accumulate = [&](const EC_JACOBIAN* table, int8_t digit) {
    if (digit == 0) {
      return;
    }
    lookup(group, &tmp, table, digit);
    if (r_is_at_infinity) {
      ec_GFp_simple_point_copy(r, &tmp);
      r_is_at_infinity = false;
    } else {
      ec_GFp_mont_add(group, r, r, &tmp);
    }
  };
  for (size_t k = bits; k < digits; k--) {
    if (!r_is_at_infinity) {
      ec_GFp_mont_dbl(group, r, r);
    }
    if (g_scalar != nullptr) {
      accumulate(g_precomp, g_wNAF[k]);
    }
    for (size_t i = 0; i < num; i++) {
      accumulate(precomp[i], wNAF[i][k]);
    }
  }
  if (r_is_at_infinity) {
    ec_GFp_simple_point_set_to_infinity(group, r);
  }

  if (num > kStackPoints) {
    TESSIL_free(wNAF);
    TESSIL_free(precomp);
  }
  return 1;
}

TESSIL_END_NAMESPACE
