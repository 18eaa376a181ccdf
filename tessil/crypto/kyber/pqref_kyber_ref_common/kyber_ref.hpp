/*
 * Derives keys, encrypts and decapsulates by expanding 32-byte seeds through Keccak into a public
 * matrix and small noise polynomials, then combining them in the NTT domain. The indcpa functions
 * do the lattice work; keypair, enc and dec wrap them with hashing, and dec also re-encrypts to
 * check the ciphertext. Coefficients are signed representatives mod Q, and a product from basemul
 * carries a stray factor 2^-16 that must be cancelled once, by poly_tomont or poly_invntt_tomont.
 * Sums grow without reduction, so a reduce step has to run before anything is packed or
 * compressed. The functions share no mutable state, only the zetas table.
 */
#pragma once
// The round-3 Kyber reference algorithms, written once for the three parameter sets (k = 2, 3,
// 4): the arithmetic with its own representatives (centred Barrett reduction), the round-3
// compression constants, the samplers and the CPA and CCA layers. The per-set files give the
// named entry points. Secret intermediates are wiped before every return.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tessil/crypto/kyber/pqref_kyber_ref_common/fips202.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/core/rand/rand.hpp"

TESSIL_BEGIN_NAMESPACE

// Internal to each set's source file (each instantiates its own rank).
namespace pqref_kyber {
namespace {

inline constexpr int N = 256;
inline constexpr int Q = 3329;
// Inverse of Q mod 2^16: -3327 * 3329 = 1 - 169 * 65536. montgomery_reduce relies on this to clear
// the low 16 bits.
inline constexpr int16_t QINV = -3327;
inline constexpr size_t SYMBYTES = 32;
inline constexpr size_t POLYBYTES = 384;

// 2^16 * 17^brv7(i) mod 3329 in [-1664, 1664].
inline constexpr int16_t zetas[128] = {
    -1044, -758,  -359,  -1517, 1493,  1422,  287,   202,   -171,  622,   1577,  182,   962,
    -1202, -1474, 1468,  573,   -1325, 264,   383,   -829,  1458,  -1602, -130,  -681,  1017,
    732,   608,   -1542, 411,   -205,  -1571, 1223,  652,   -552,  1015,  -1293, 1491,  -282,
    -1544, 516,   -8,    -320,  -666,  -1618, -1162, 126,   1469,  -853,  -90,   -271,  830,
    107,   -1421, -247,  -951,  -398,  961,   -1508, -725,  448,   -1065, 677,   -1275, -1103,
    430,   555,   843,   -1251, 871,   1550,  105,   422,   587,   177,   -235,  -291,  -460,
    1574,  1653,  -246,  778,   1159,  -147,  -777,  1483,  -602,  1119,  -1590, 644,   -872,
    349,   418,   329,   -156,  -75,   817,   1097,  603,   610,   1322,  -1285, -1465, 384,
    -1215, -136,  1218,  -1335, -874,  220,   -1187, -1659, -1185, -1530, -1278, 794,   -1510,
    -854,  -870,  478,   -108,  -308,  996,   991,   958,   -1460, 1522,  1628};

// 256 coefficients, in normal or NTT order depending on the last transform applied. The type does
// not record which, nor whether a Montgomery factor is pending, so callers must keep track.
struct poly {
  int16_t coeffs[N];
};

template <int K>
struct polyvec {
  poly vec[K];
};

// The parameters of the set with rank K.
template <int K>
struct params {
  // Noise width of the secret (and of the key's error term). Rank 2 uses the wider range -3..3,
  // the other ranks -2..2.
  static constexpr int ETA1 = K == 2 ? 3 : 2;
  static constexpr int ETA2 = 2;
  // Bits kept for each coefficient of the ciphertext's vector part (DU) and of its single
  // polynomial (DV). The compress and decompress templates branch on these values, so a new value
  // needs new packing code.
  static constexpr int DU = K == 4 ? 11 : 10;
  static constexpr int DV = K == 4 ? 5 : 4;
  static constexpr size_t POLYVECBYTES = K * POLYBYTES;
  // 256 coefficients of DV bits take 256 * DV / 8 = 32 * DV bytes; the vector part below follows
  // the same rule with DU.
  static constexpr size_t POLYCOMPRESSEDBYTES = 32 * DV;
  static constexpr size_t POLYVECCOMPRESSEDBYTES = K * 32 * DU;
  static constexpr size_t INDCPA_PUBLICKEYBYTES = POLYVECBYTES + SYMBYTES;
  static constexpr size_t INDCPA_SECRETKEYBYTES = POLYVECBYTES;
  static constexpr size_t INDCPA_BYTES = POLYVECCOMPRESSEDBYTES + POLYCOMPRESSEDBYTES;
  static constexpr size_t PUBLICKEYBYTES = INDCPA_PUBLICKEYBYTES;
  // Holds the packed secret vector, a copy of the public key, the hash of that key, and the
  // 32-byte rejection value z, in that order. For K = 3 this is 1152 + 1184 + 64 = 2400 bytes.
  static constexpr size_t SECRETKEYBYTES = INDCPA_SECRETKEYBYTES + INDCPA_PUBLICKEYBYTES + 2 * SYMBYTES;
  static constexpr size_t CIPHERTEXTBYTES = INDCPA_BYTES;
};

// Returns a * 2^-16 mod Q, strictly between -Q and Q, for |a| below Q * 2^15. Picking t = a * QINV
// mod 2^16 makes a - t * Q a multiple of 2^16, so the shift is exact. For a = 1, t is -3327 and
// the result is 11075584 >> 16 = 169.
inline int16_t montgomery_reduce(int32_t a) {
  const int16_t t = static_cast<int16_t>(static_cast<int16_t>(a) * QINV);
  return static_cast<int16_t>((a - static_cast<int32_t>(t) * Q) >> 16);
}

// Subtracts the nearest multiple of Q, found by multiplying with v = 20159, about 2^26 / Q, so no
// division is needed. The result lies in [-1664, 1664]: 1664 gives t = 0 and stays, while 1665
// gives t = 1 and becomes -1664.
inline int16_t barrett_reduce(int16_t a) {
  constexpr int16_t v = ((1 << 26) + Q / 2) / Q;
  const int16_t t = static_cast<int16_t>((static_cast<int32_t>(v) * a + (1 << 25)) >> 26);
  return static_cast<int16_t>(a - t * Q);
}

// Product with an extra factor 2^-16. When one operand already carries 2^16, as the zetas do, the
// factors cancel and the plain product remains.
inline int16_t fqmul(int16_t a, int16_t b) { return montgomery_reduce(static_cast<int32_t>(a) * b); }

// Forward transform in place. It stops at len = 2, leaving 128 residues of degree one, which is
// why basemul works on coefficient pairs. The layers use 1 + 2 + ... + 64 = 127 zetas, starting at
// index 1. Each of the seven layers adds less than Q in magnitude, so inputs below Q end below 8 *
// Q = 26632 and still fit int16_t.
inline void ntt(int16_t r[N]) {
  unsigned k = 1;
  for (unsigned len = 128; len >= 2; len >>= 1) {
    for (unsigned start = 0; start < N; start = start + 2 * len) {
      const int16_t zeta = zetas[k++];
      for (unsigned j = start; j < start + len; j++) {
        const int16_t t = fqmul(zeta, r[j + len]);
        r[j + len] = static_cast<int16_t>(r[j] - t);
        r[j] = static_cast<int16_t>(r[j] + t);
      }
    }
  }
}

// Undoes ntt by running its layers backwards and reading the zetas from 127 down to 1. The
// difference is taken as upper minus lower, and that sign flip lets the forward table serve for
// the inverse roots.
inline void invntt(int16_t r[N]) {
  // 2^32 / 128 mod Q. The final fqmul removes one 2^16, so outputs are divided by 128, as seven
  // layers require, and multiplied by 2^16, which cancels the 2^-16 left by basemul.
  constexpr int16_t f = 1441;
  unsigned k = 127;
  for (unsigned len = 2; len <= 128; len <<= 1) {
    for (unsigned start = 0; start < N; start = start + 2 * len) {
      const int16_t zeta = zetas[k--];
      for (unsigned j = start; j < start + len; j++) {
        const int16_t t = r[j];
        // The sum gets an explicit reduction because nothing else would stop it doubling at each
        // layer; the difference is brought below Q by the fqmul that follows.
        r[j] = barrett_reduce(static_cast<int16_t>(t + r[j + len]));
        r[j + len] = static_cast<int16_t>(r[j + len] - t);
        r[j + len] = fqmul(zeta, r[j + len]);
      }
    }
  }
  for (unsigned j = 0; j < N; j++) r[j] = fqmul(r[j], f);
}

// Multiplies two degree-one polynomials mod X^2 - zeta: the X^2 term a[1] * b[1] folds back into
// r[0] times zeta. Each output is the sum of two fqmul results, so below 2 * Q in magnitude, and
// carries 2^-16. r must not overlap a or b, because r[0] is written before a[0] and b[0] are last
// read.
inline void basemul(int16_t r[2], const int16_t a[2], const int16_t b[2], int16_t zeta) {
  r[0] = fqmul(a[1], b[1]);
  r[0] = fqmul(r[0], zeta);
  r[0] = static_cast<int16_t>(r[0] + fqmul(a[0], b[0]));
  r[1] = fqmul(a[0], b[1]);
  r[1] = static_cast<int16_t>(r[1] + fqmul(a[1], b[0]));
}

// x + 3329 when negative, without a branch.
inline uint16_t to_unsigned(int16_t x) {
  // The shift spreads the sign bit into a mask of all ones or all zeros. For -1 the mask keeps Q
  // and the result is 3328. Inputs must lie between -Q and Q - 1 for the result to land in 0..Q -
  // 1.
  return static_cast<uint16_t>(x + ((x >> 15) & Q));
}

inline void poly_reduce(poly* r) {
  for (auto& c : r->coeffs) c = barrett_reduce(c);
}
inline void poly_tomont(poly* r) {
  // 2^32 mod Q = 1353. After the Montgomery reduction each coefficient has gained a factor 2^16.
  constexpr int16_t f = static_cast<int16_t>((1ULL << 32) % Q);
  for (auto& c : r->coeffs) c = montgomery_reduce(static_cast<int32_t>(c) * f);
}
inline void poly_ntt(poly* r) {
  // Reducing straight after the transform brings coefficients from below 8 * Q to at most 1664 in
  // magnitude, which the products and poly_tobytes depend on.
  ntt(r->coeffs);
  poly_reduce(r);
}
inline void poly_invntt_tomont(poly* r) { invntt(r->coeffs); }
inline void poly_basemul_montgomery(poly* r, const poly* a, const poly* b) {
  for (unsigned i = 0; i < N / 4; i++) {
    // Neighbouring pairs belong to the moduli X^2 - zeta and X^2 + zeta, so one table entry from
    // the last layer (64..127) serves two calls with opposite sign.
    basemul(&r->coeffs[4 * i], &a->coeffs[4 * i], &b->coeffs[4 * i], zetas[64 + i]);
    basemul(&r->coeffs[4 * i + 2], &a->coeffs[4 * i + 2], &b->coeffs[4 * i + 2],
            static_cast<int16_t>(-zetas[64 + i]));
  }
}
// No reduction here: the caller must ensure that the sum fits int16_t. r may be the same object as
// a or b.
inline void poly_add(poly* r, const poly* a, const poly* b) {
  for (unsigned i = 0; i < N; i++) r->coeffs[i] = static_cast<int16_t>(a->coeffs[i] + b->coeffs[i]);
}
inline void poly_sub(poly* r, const poly* a, const poly* b) {
  for (unsigned i = 0; i < N; i++) r->coeffs[i] = static_cast<int16_t>(a->coeffs[i] - b->coeffs[i]);
}

// Packs two 12-bit values into three bytes, low bits first. Coefficients 0xABC and 0x123 become BC
// 3A 12. Input must already be reduced, since to_unsigned adds Q at most once.
inline void poly_tobytes(uint8_t r[POLYBYTES], const poly* a) {
  for (unsigned i = 0; i < N / 2; i++) {
    const uint16_t t0 = to_unsigned(a->coeffs[2 * i]);
    const uint16_t t1 = to_unsigned(a->coeffs[2 * i + 1]);
    r[3 * i] = static_cast<uint8_t>(t0);
    r[3 * i + 1] = static_cast<uint8_t>((t0 >> 8) | (t1 << 4));
    r[3 * i + 2] = static_cast<uint8_t>(t1 >> 4);
  }
}
// Reverses the packing of poly_tobytes. Each result is a raw 12-bit value in 0..4095, not reduced
// mod Q; the Montgomery products accept that range.
inline void poly_frombytes(poly* r, const uint8_t a[POLYBYTES]) {
  for (unsigned i = 0; i < N / 2; i++) {
    r->coeffs[2 * i] = static_cast<int16_t>((a[3 * i] | (static_cast<uint16_t>(a[3 * i + 1]) << 8)) & 0xFFF);
    r->coeffs[2 * i + 1] = static_cast<int16_t>(((a[3 * i + 1] >> 4) | (static_cast<uint16_t>(a[3 * i + 2]) << 4)) & 0xFFF);
  }
}

inline void poly_frommsg(poly* r, const uint8_t msg[SYMBYTES]) {
  for (unsigned i = 0; i < N / 8; i++) {
    for (unsigned j = 0; j < 8; j++) {
      // A set bit gives mask -1 and so coefficient 1665, about Q / 2; a clear bit gives 0. Using a
      // mask avoids a branch on message bits.
      const int16_t mask = static_cast<int16_t>(-static_cast<int16_t>((msg[i] >> j) & 1));
      r->coeffs[8 * i + j] = static_cast<int16_t>(mask & ((Q + 1) / 2));
    }
  }
}

// Recovers each bit by asking whether the coefficient is nearer to Q / 2 or to 0 mod Q. For
// centred input, magnitudes up to 832 give 0 and 833 upwards give 1.
inline void poly_tomsg(uint8_t msg[SYMBYTES], const poly* a) {
  for (unsigned i = 0; i < N / 8; i++) {
    msg[i] = 0;
    for (unsigned j = 0; j < 8; j++) {
      uint32_t t = static_cast<uint32_t>(static_cast<int32_t>(a->coeffs[8 * i + j]));
      t <<= 1;
      t += 1665;
      // 80635 is about 2^28 / Q, so multiply and shift replace a division on secret data. Negative
      // input wraps mod 2^32 and still works: -833 gives 2 * -833 + 1665 = -1, the shift yields
      // 15, and its low bit is 1.
      t *= 80635;
      t >>= 28;
      t &= 1;
      msg[i] = static_cast<uint8_t>(msg[i] | (t << j));
    }
  }
}

// Maps each coefficient u to round(2^DV * u / Q) mod 2^DV and packs the results low bits first. A
// DV other than 4 takes the 5-bit path. Coefficients must be reduced beforehand.
template <int DV>
void poly_compress(uint8_t* r, const poly* a) {
  uint8_t t[8];
  for (unsigned i = 0; i < N / 8; i++) {
    for (unsigned j = 0; j < 8; j++) {
      uint32_t u = to_unsigned(a->coeffs[8 * i + j]);
      if constexpr (DV == 4) {
        // The product may exceed 32 bits, and the wrap is the wanted reduction mod 16. For u =
        // 3328 the rounded quotient is 16, which comes out as 0; u = 1665 gives 8.
        u = ((u << 4) + 1665) * 80635;
        t[j] = static_cast<uint8_t>((u >> 28) & 0xF);
      } else {
        u = ((u << 5) + 1664) * 40318;
        t[j] = static_cast<uint8_t>((u >> 27) & 0x1F);
      }
    }
    if constexpr (DV == 4) {
      for (unsigned j = 0; j < 4; j++) r[j] = static_cast<uint8_t>(t[2 * j] | (t[2 * j + 1] << 4));
      r += 4;
    } else {
      // Eight 5-bit values fill exactly five bytes, so t[1], t[3], t[4] and t[6] are split across
      // byte boundaries.
      r[0] = static_cast<uint8_t>(t[0] | (t[1] << 5));
      r[1] = static_cast<uint8_t>((t[1] >> 3) | (t[2] << 2) | (t[3] << 7));
      r[2] = static_cast<uint8_t>((t[3] >> 1) | (t[4] << 4));
      r[3] = static_cast<uint8_t>((t[4] >> 4) | (t[5] << 1) | (t[6] << 6));
      r[4] = static_cast<uint8_t>((t[6] >> 2) | (t[7] << 3));
      r += 5;
    }
  }
  TESSIL_cleanse(t, sizeof t);
}

// Returns round(x * Q / 2^DV), an approximation of the coefficient that was compressed. With DV =
// 4, x = 8 gives (8 * 3329 + 8) >> 4 = 1665. Outputs stay in 0..Q - 1.
template <int DV>
void poly_decompress(poly* r, const uint8_t* a) {
  if constexpr (DV == 4) {
    for (unsigned i = 0; i < N / 2; i++) {
      r->coeffs[2 * i] = static_cast<int16_t>(((static_cast<uint16_t>(a[0] & 15) * Q) + 8) >> 4);
      r->coeffs[2 * i + 1] = static_cast<int16_t>(((static_cast<uint16_t>(a[0] >> 4) * Q) + 8) >> 4);
      a += 1;
    }
  } else {
    uint8_t t[8];
    for (unsigned i = 0; i < N / 8; i++) {
      // The t values may still hold neighbouring bits above bit 4; the & 31 in the loop below
      // strips them.
      t[0] = static_cast<uint8_t>(a[0] >> 0);
      t[1] = static_cast<uint8_t>((a[0] >> 5) | (a[1] << 3));
      t[2] = static_cast<uint8_t>(a[1] >> 2);
      t[3] = static_cast<uint8_t>((a[1] >> 7) | (a[2] << 1));
      t[4] = static_cast<uint8_t>((a[2] >> 4) | (a[3] << 4));
      t[5] = static_cast<uint8_t>(a[3] >> 1);
      t[6] = static_cast<uint8_t>((a[3] >> 6) | (a[4] << 2));
      t[7] = static_cast<uint8_t>(a[4] >> 3);
      a += 5;
      for (unsigned j = 0; j < 8; j++) {
        r->coeffs[8 * i + j] = static_cast<int16_t>((static_cast<uint32_t>(t[j] & 31) * Q + 16) >> 5);
      }
    }
  }
}

template <int K>
void polyvec_compress(uint8_t* r, const polyvec<K>* a) {
  if constexpr (params<K>::DU == 11) {
    uint16_t t[8];
    for (int i = 0; i < K; i++) {
      for (unsigned j = 0; j < N / 8; j++) {
        for (unsigned k = 0; k < 8; k++) {
          // 64 bits are needed: 3328 << 11 times 645084 is far beyond 32 bits. That constant is
          // about 2^31 / Q, matching the shift by 31, and the final mask turns a rounded 2048 into
          // 0.
          uint64_t d0 = to_unsigned(a->vec[i].coeffs[8 * j + k]);
          d0 <<= 11;
          d0 += 1664;
          d0 *= 645084;
          d0 >>= 31;
          t[k] = static_cast<uint16_t>(d0 & 0x7FF);
        }
        r[0] = static_cast<uint8_t>(t[0] >> 0);
        r[1] = static_cast<uint8_t>((t[0] >> 8) | (t[1] << 3));
        r[2] = static_cast<uint8_t>((t[1] >> 5) | (t[2] << 6));
        r[3] = static_cast<uint8_t>(t[2] >> 2);
        r[4] = static_cast<uint8_t>((t[2] >> 10) | (t[3] << 1));
        r[5] = static_cast<uint8_t>((t[3] >> 7) | (t[4] << 4));
        r[6] = static_cast<uint8_t>((t[4] >> 4) | (t[5] << 7));
        r[7] = static_cast<uint8_t>(t[5] >> 1);
        r[8] = static_cast<uint8_t>((t[5] >> 9) | (t[6] << 2));
        r[9] = static_cast<uint8_t>((t[6] >> 6) | (t[7] << 5));
        r[10] = static_cast<uint8_t>(t[7] >> 3);
        r += 11;
      }
    }
    TESSIL_cleanse(t, sizeof t);
  } else {
    // Ten-bit case: four values fill five bytes, 320 bytes for each polynomial. 1290167 is about
    // 2^32 / Q, so 1665 compresses to 512.
    uint16_t t[4];
    for (int i = 0; i < K; i++) {
      for (unsigned j = 0; j < N / 4; j++) {
        for (unsigned k = 0; k < 4; k++) {
          uint64_t d0 = to_unsigned(a->vec[i].coeffs[4 * j + k]);
          d0 <<= 10;
          d0 += 1665;
          d0 *= 1290167;
          d0 >>= 32;
          t[k] = static_cast<uint16_t>(d0 & 0x3FF);
        }
        r[0] = static_cast<uint8_t>(t[0] >> 0);
        r[1] = static_cast<uint8_t>((t[0] >> 8) | (t[1] << 2));
        r[2] = static_cast<uint8_t>((t[1] >> 6) | (t[2] << 4));
        r[3] = static_cast<uint8_t>((t[2] >> 4) | (t[3] << 6));
        r[4] = static_cast<uint8_t>(t[3] >> 2);
        r += 5;
      }
    }
    TESSIL_cleanse(t, sizeof t);
  }
}

template <int K>
void polyvec_decompress(polyvec<K>* r, const uint8_t* a) {
  if constexpr (params<K>::DU == 11) {
    uint16_t t[8];
    for (int i = 0; i < K; i++) {
      for (unsigned j = 0; j < N / 8; j++) {
        t[0] = static_cast<uint16_t>((a[0] >> 0) | (static_cast<uint16_t>(a[1]) << 8));
        t[1] = static_cast<uint16_t>((a[1] >> 3) | (static_cast<uint16_t>(a[2]) << 5));
        t[2] = static_cast<uint16_t>((a[2] >> 6) | (static_cast<uint16_t>(a[3]) << 2) | (static_cast<uint16_t>(a[4]) << 10));
        t[3] = static_cast<uint16_t>((a[4] >> 1) | (static_cast<uint16_t>(a[5]) << 7));
        t[4] = static_cast<uint16_t>((a[5] >> 4) | (static_cast<uint16_t>(a[6]) << 4));
        t[5] = static_cast<uint16_t>((a[6] >> 7) | (static_cast<uint16_t>(a[7]) << 1) | (static_cast<uint16_t>(a[8]) << 9));
        t[6] = static_cast<uint16_t>((a[8] >> 2) | (static_cast<uint16_t>(a[9]) << 6));
        t[7] = static_cast<uint16_t>((a[9] >> 5) | (static_cast<uint16_t>(a[10]) << 3));
        a += 11;
        for (unsigned k = 0; k < 8; k++) {
          // The mask removes bits of the next value that were read with this one; adding 1024,
          // half of 2^11, rounds to nearest.
          r->vec[i].coeffs[8 * j + k] = static_cast<int16_t>((static_cast<uint32_t>(t[k] & 0x7FF) * Q + 1024) >> 11);
        }
      }
    }
  } else {
    uint16_t t[4];
    for (int i = 0; i < K; i++) {
      for (unsigned j = 0; j < N / 4; j++) {
        t[0] = static_cast<uint16_t>((a[0] >> 0) | (static_cast<uint16_t>(a[1]) << 8));
        t[1] = static_cast<uint16_t>((a[1] >> 2) | (static_cast<uint16_t>(a[2]) << 6));
        t[2] = static_cast<uint16_t>((a[2] >> 4) | (static_cast<uint16_t>(a[3]) << 4));
        t[3] = static_cast<uint16_t>((a[3] >> 6) | (static_cast<uint16_t>(a[4]) << 2));
        a += 5;
        for (unsigned k = 0; k < 4; k++) {
          // Same rounding with 10 bits: 512 gives (512 * 3329 + 512) >> 10 = 1665.
          r->vec[i].coeffs[4 * j + k] = static_cast<int16_t>((static_cast<uint32_t>(t[k] & 0x3FF) * Q + 512) >> 10);
        }
      }
    }
  }
}

template <int K>
void polyvec_tobytes(uint8_t* r, const polyvec<K>* a) {
  for (int i = 0; i < K; i++) poly_tobytes(r + i * POLYBYTES, &a->vec[i]);
}
template <int K>
void polyvec_frombytes(polyvec<K>* r, const uint8_t* a) {
  for (int i = 0; i < K; i++) poly_frombytes(&r->vec[i], a + i * POLYBYTES);
}
template <int K>
void polyvec_ntt(polyvec<K>* r) {
  for (auto& p : r->vec) poly_ntt(&p);
}
template <int K>
void polyvec_invntt_tomont(polyvec<K>* r) {
  for (auto& p : r->vec) poly_invntt_tomont(&p);
}
// Inner product of two vectors in the NTT domain, still carrying 2^-16. Each product is below 2 *
// Q in magnitude, so even four of them stay below 8 * Q and one reduction at the end is enough. r
// must not be part of a or b.
template <int K>
void polyvec_basemul_acc_montgomery(poly* r, const polyvec<K>* a, const polyvec<K>* b) {
  poly t;
  poly_basemul_montgomery(r, &a->vec[0], &b->vec[0]);
  for (int i = 1; i < K; i++) {
    poly_basemul_montgomery(&t, &a->vec[i], &b->vec[i]);
    poly_add(r, r, &t);
  }
  poly_reduce(r);
  TESSIL_cleanse(&t, sizeof t);
}
template <int K>
void polyvec_reduce(polyvec<K>* r) {
  for (auto& p : r->vec) poly_reduce(&p);
}
template <int K>
void polyvec_add(polyvec<K>* r, const polyvec<K>* a, const polyvec<K>* b) {
  for (int i = 0; i < K; i++) poly_add(&r->vec[i], &a->vec[i], &b->vec[i]);
}

inline uint32_t load32_littleendian(const uint8_t x[4]) {
  return static_cast<uint32_t>(x[0]) | (static_cast<uint32_t>(x[1]) << 8) |
         (static_cast<uint32_t>(x[2]) << 16) | (static_cast<uint32_t>(x[3]) << 24);
}
inline uint32_t load24_littleendian(const uint8_t x[3]) {
  return static_cast<uint32_t>(x[0]) | (static_cast<uint32_t>(x[1]) << 8) |
         (static_cast<uint32_t>(x[2]) << 16);
}

// Turns four bits into one coefficient: the count of ones in the lower two minus the count in the
// upper two, giving -2..2. The masked additions count all pairs of the word at once. For the
// nibble 0111, a = 2, b = 1 and the coefficient is 1.
inline void cbd2(poly* r, const uint8_t buf[2 * N / 4]) {
  for (unsigned i = 0; i < N / 8; i++) {
    const uint32_t t = load32_littleendian(buf + 4 * i);
    uint32_t d = t & 0x55555555;
    d += (t >> 1) & 0x55555555;
    for (unsigned j = 0; j < 8; j++) {
      const int16_t a = static_cast<int16_t>((d >> (4 * j + 0)) & 0x3);
      const int16_t b = static_cast<int16_t>((d >> (4 * j + 2)) & 0x3);
      r->coeffs[8 * i + j] = static_cast<int16_t>(a - b);
    }
  }
}

// As cbd2, with three bits on each side and a range of -3..3. Each 24-bit word yields four
// coefficients; the low bits 001111 give 3 - 1 = 2.
inline void cbd3(poly* r, const uint8_t buf[3 * N / 4]) {
  for (unsigned i = 0; i < N / 4; i++) {
    const uint32_t t = load24_littleendian(buf + 3 * i);
    uint32_t d = t & 0x00249249;
    d += (t >> 1) & 0x00249249;
    d += (t >> 2) & 0x00249249;
    for (unsigned j = 0; j < 4; j++) {
      const int16_t a = static_cast<int16_t>((d >> (6 * j + 0)) & 0x7);
      const int16_t b = static_cast<int16_t>((d >> (6 * j + 3)) & 0x7);
      r->coeffs[4 * i + j] = static_cast<int16_t>(a - b);
    }
  }
}

// Hashes key followed by nonce, so a single seed yields independent streams as long as no nonce is
// repeated under it.
inline void kyber_shake256_prf(uint8_t* out, size_t outlen, const uint8_t key[SYMBYTES], uint8_t nonce) {
  uint8_t extkey[SYMBYTES + 1];
  std::memcpy(extkey, key, SYMBYTES);
  extkey[SYMBYTES] = nonce;
  pqref_kyber_fips202_ref_shake256(out, outlen, extkey, sizeof extkey);
  TESSIL_cleanse(extkey, sizeof extkey);
}

template <int ETA>
void poly_getnoise(poly* r, const uint8_t seed[SYMBYTES], uint8_t nonce) {
  uint8_t buf[ETA * N / 4];
  kyber_shake256_prf(buf, sizeof buf, seed, nonce);
  if constexpr (ETA == 3) {
    cbd3(r, buf);
  } else {
    cbd2(r, buf);
  }
  TESSIL_cleanse(buf, sizeof buf);
}

// Reads two 12-bit candidates from every three bytes and keeps those below Q, which leaves the
// accepted values uniform. It returns how many were stored; that can be fewer than len when the
// buffer runs out, so the caller must ask for more.
inline unsigned rej_uniform(int16_t* r, unsigned len, const uint8_t* buf, unsigned buflen) {
  unsigned ctr = 0, pos = 0;
  while (ctr < len && pos + 3 <= buflen) {
    const uint16_t val0 = static_cast<uint16_t>(((buf[pos + 0] >> 0) | (static_cast<uint16_t>(buf[pos + 1]) << 8)) & 0xFFF);
    const uint16_t val1 = static_cast<uint16_t>(((buf[pos + 1] >> 4) | (static_cast<uint16_t>(buf[pos + 2]) << 4)) & 0xFFF);
    pos += 3;
    if (val0 < Q) r[ctr++] = static_cast<int16_t>(val0);
    // ctr is tested again because val0 may just have filled the last slot.
    if (ctr < len && val1 < Q) r[ctr++] = static_cast<int16_t>(val1);
  }
  return ctr;
}

// Expands the public seed into a K by K matrix whose entries are taken as already being in the NTT
// domain. Swapping the two index bytes yields the transpose, so entry [i][j] of one form equals
// [j][i] of the other. Key generation and encryption must use opposite forms for decryption to
// work.
template <int K>
void gen_matrix(polyvec<K>* a, const uint8_t seed[SYMBYTES], int transposed) {
  constexpr unsigned kBlocks = 3;  // 504 bytes
  uint8_t buf[kBlocks * PQREF_SHAKE128_RATE];
  uint8_t extseed[SYMBYTES + 2];
  std::memcpy(extseed, seed, SYMBYTES);
  keccak_state state;
  for (int i = 0; i < K; i++) {
    for (int j = 0; j < K; j++) {
      extseed[SYMBYTES] = static_cast<uint8_t>(transposed ? i : j);
      extseed[SYMBYTES + 1] = static_cast<uint8_t>(transposed ? j : i);
      pqref_kyber_fips202_ref_shake128_absorb_once(&state, extseed, sizeof extseed);
      pqref_kyber_fips202_ref_shake128_squeezeblocks(buf, kBlocks, &state);
      unsigned ctr = rej_uniform(a[i].vec[j].coeffs, N, buf, sizeof buf);
      // 504 bytes give 336 candidates, of which about 81% pass, so 256 are usually reached but not
      // certain. Further blocks continue the same stream. A 168-byte block is a multiple of three,
      // so no candidate straddles two reads.
      while (ctr < N) {
        pqref_kyber_fips202_ref_shake128_squeezeblocks(buf, 1, &state);
        ctr += rej_uniform(a[i].vec[j].coeffs + ctr, N - ctr, buf, PQREF_SHAKE128_RATE);
      }
    }
  }
}

// Returns 0 for equal buffers and 1 otherwise, reading every byte wherever the first difference
// lies. Negating a nonzero r as a 64-bit value sets the top bit, which the shift moves down to 1.
// Length 0 counts as equal.
inline int verify(const uint8_t* a, const uint8_t* b, size_t len) {
  uint8_t r = 0;
  for (size_t i = 0; i < len; i++) r |= a[i] ^ b[i];
  return static_cast<int>((-static_cast<uint64_t>(r)) >> 63);
}

// Copies x over r when b is 1 and leaves r unchanged when b is 0, touching the same memory both
// times. b must be 0 or 1, since another value would give a partial mask.
inline void cmov(uint8_t* r, const uint8_t* x, size_t len, uint8_t b) {
  b = static_cast<uint8_t>(-b);
  for (size_t i = 0; i < len; i++) r[i] = static_cast<uint8_t>(r[i] ^ (b & (r[i] ^ x[i])));
}

template <int K>
void indcpa_keypair_derand(uint8_t* pk, uint8_t* sk, const uint8_t coins[SYMBYTES]) {
  uint8_t buf[2 * SYMBYTES];
  const uint8_t* publicseed = buf;
  const uint8_t* noiseseed = buf + SYMBYTES;
  uint8_t nonce = 0;
  polyvec<K> a[K], e, pkpv, skpv;
  pqref_kyber_fips202_ref_sha3_512(buf, coins, SYMBYTES);
  gen_matrix<K>(a, publicseed, 0);
  // The nonce runs on from the secret into the error: for K = 3, 0..2 and then 3..5. Restarting it
  // would make both vectors equal.
  for (int i = 0; i < K; i++) poly_getnoise<params<K>::ETA1>(&skpv.vec[i], noiseseed, nonce++);
  for (int i = 0; i < K; i++) poly_getnoise<params<K>::ETA1>(&e.vec[i], noiseseed, nonce++);
  polyvec_ntt(&skpv);
  polyvec_ntt(&e);
  for (int i = 0; i < K; i++) {
    polyvec_basemul_acc_montgomery(&pkpv.vec[i], &a[i], &skpv);
    // Cancels the 2^-16 from the product; without it the error vector added below would be on a
    // different scale.
    poly_tomont(&pkpv.vec[i]);
  }
  polyvec_add(&pkpv, &pkpv, &e);
  polyvec_reduce(&pkpv);
  polyvec_tobytes(sk, &skpv);
  polyvec_tobytes(pk, &pkpv);
  std::memcpy(pk + params<K>::POLYVECBYTES, publicseed, SYMBYTES);
  TESSIL_cleanse(buf, sizeof buf);
  TESSIL_cleanse(&e, sizeof e);
  TESSIL_cleanse(&skpv, sizeof skpv);
}

template <int K>
void indcpa_enc(uint8_t* c, const uint8_t m[SYMBYTES], const uint8_t* pk,
                const uint8_t coins[SYMBYTES]) {
  uint8_t seed[SYMBYTES];
  uint8_t nonce = 0;
  polyvec<K> sp, pkpv, ep, at[K], b;
  poly v, k, epp;
  // The vector in pk is stored in the NTT domain, so it is multiplied by sp without a transform.
  polyvec_frombytes(&pkpv, pk);
  std::memcpy(seed, pk + params<K>::POLYVECBYTES, SYMBYTES);
  poly_frommsg(&k, m);
  gen_matrix<K>(at, seed, 1);
  // Nonces cover sp, ep and epp in turn, 0 to 2 * K. This order is fixed, because dec must
  // reproduce the ciphertext byte for byte from the same coins.
  for (int i = 0; i < K; i++) poly_getnoise<params<K>::ETA1>(&sp.vec[i], coins, nonce++);
  for (int i = 0; i < K; i++) poly_getnoise<params<K>::ETA2>(&ep.vec[i], coins, nonce++);
  poly_getnoise<params<K>::ETA2>(&epp, coins, nonce++);
  polyvec_ntt(&sp);
  for (int i = 0; i < K; i++) polyvec_basemul_acc_montgomery(&b.vec[i], &at[i], &sp);
  polyvec_basemul_acc_montgomery(&v, &pkpv, &sp);
  // Back to normal order before the noise and message are added, as neither of them has been
  // transformed.
  polyvec_invntt_tomont(&b);
  poly_invntt_tomont(&v);
  polyvec_add(&b, &b, &ep);
  poly_add(&v, &v, &epp);
  poly_add(&v, &v, &k);
  polyvec_reduce(&b);
  poly_reduce(&v);
  polyvec_compress(c, &b);
  poly_compress<params<K>::DV>(c + params<K>::POLYVECCOMPRESSEDBYTES, &v);
  TESSIL_cleanse(&sp, sizeof sp);
  TESSIL_cleanse(&ep, sizeof ep);
  TESSIL_cleanse(&epp, sizeof epp);
  TESSIL_cleanse(&k, sizeof k);
  TESSIL_cleanse(&b, sizeof b);
  TESSIL_cleanse(&v, sizeof v);
}

template <int K>
void indcpa_dec(uint8_t m[SYMBYTES], const uint8_t* c, const uint8_t* sk) {
  polyvec<K> b, skpv;
  poly v, mp;
  polyvec_decompress(&b, c);
  poly_decompress<params<K>::DV>(&v, c + params<K>::POLYVECCOMPRESSEDBYTES);
  polyvec_frombytes(&skpv, sk);
  polyvec_ntt(&b);
  polyvec_basemul_acc_montgomery(&mp, &skpv, &b);
  poly_invntt_tomont(&mp);
  // Removing the secret's product with b from v leaves the message polynomial plus small noise,
  // which poly_tomsg rounds away. The reduction that follows supplies the centred input it
  // expects.
  poly_sub(&mp, &v, &mp);
  poly_reduce(&mp);
  poly_tomsg(m, &mp);
  TESSIL_cleanse(&skpv, sizeof skpv);
  TESSIL_cleanse(&mp, sizeof mp);
  TESSIL_cleanse(&b, sizeof b);
  TESSIL_cleanse(&v, sizeof v);
}

// The first 32 bytes of coins seed the key pair. The last 32 become z, which dec uses in place of
// the shared secret material when a ciphertext does not match.
template <int K>
int keypair_derand(uint8_t* pk, uint8_t* sk, const uint8_t coins[2 * SYMBYTES]) {
  using P = params<K>;
  indcpa_keypair_derand<K>(pk, sk, coins);
  std::memcpy(sk + P::INDCPA_SECRETKEYBYTES, pk, P::PUBLICKEYBYTES);
  pqref_kyber_fips202_ref_sha3_256(sk + P::SECRETKEYBYTES - 2 * SYMBYTES, pk, P::PUBLICKEYBYTES);
  std::memcpy(sk + P::SECRETKEYBYTES - SYMBYTES, coins + SYMBYTES, SYMBYTES);
  return 0;
}

// Coins drawn as two reads of 32 bytes: d, then z.
template <int K>
int keypair(uint8_t* pk, uint8_t* sk) {
  uint8_t coins[2 * SYMBYTES];
  RAND_bytes(coins, SYMBYTES);
  RAND_bytes(coins + SYMBYTES, SYMBYTES);
  keypair_derand<K>(pk, sk, coins);
  TESSIL_cleanse(coins, sizeof coins);
  return 0;
}

template <int K>
int enc_derand(uint8_t* ct, uint8_t* ss, const uint8_t* pk, const uint8_t coins[SYMBYTES]) {
  using P = params<K>;
  uint8_t buf[2 * SYMBYTES];
  uint8_t kr[2 * SYMBYTES];
  // The coins are hashed before use, so the message that the key holder recovers is not raw
  // generator output.
  pqref_kyber_fips202_ref_sha3_256(buf, coins, SYMBYTES);
  pqref_kyber_fips202_ref_sha3_256(buf + SYMBYTES, pk, P::PUBLICKEYBYTES);
  pqref_kyber_fips202_ref_sha3_512(kr, buf, 2 * SYMBYTES);
  indcpa_enc<K>(ct, buf, pk, kr + SYMBYTES);
  // The upper half of kr held the encryption coins and may be overwritten only after indcpa_enc
  // has used them. The shared secret then depends on the whole ciphertext.
  pqref_kyber_fips202_ref_sha3_256(kr + SYMBYTES, ct, P::CIPHERTEXTBYTES);
  pqref_kyber_fips202_ref_shake256(ss, SYMBYTES, kr, 2 * SYMBYTES);
  TESSIL_cleanse(buf, sizeof buf);
  TESSIL_cleanse(kr, sizeof kr);
  return 0;
}

template <int K>
int enc(uint8_t* ct, uint8_t* ss, const uint8_t* pk) {
  uint8_t coins[SYMBYTES];
  RAND_bytes(coins, SYMBYTES);
  enc_derand<K>(ct, ss, pk, coins);
  TESSIL_cleanse(coins, sizeof coins);
  return 0;
}

// Returns 0 whether or not the ciphertext matched; a mismatch shows only in that ss is derived
// from z instead, so it will differ from the sender's value.
template <int K>
int dec(uint8_t* ss, const uint8_t* ct, const uint8_t* sk) {
  using P = params<K>;
  uint8_t buf[2 * SYMBYTES];
  uint8_t kr[2 * SYMBYTES];
  uint8_t cmp[P::CIPHERTEXTBYTES];
  const uint8_t* pk = sk + P::INDCPA_SECRETKEYBYTES;
  indcpa_dec<K>(buf, ct, sk);
  // The public key's hash is read from sk, which saves hashing the key again. It must equal what
  // enc_derand computes from pk.
  std::memcpy(buf + SYMBYTES, sk + P::SECRETKEYBYTES - 2 * SYMBYTES, SYMBYTES);
  pqref_kyber_fips202_ref_sha3_512(kr, buf, 2 * SYMBYTES);
  indcpa_enc<K>(cmp, buf, pk, kr + SYMBYTES);
  const int fail = verify(ct, cmp, P::CIPHERTEXTBYTES);
  pqref_kyber_fips202_ref_sha3_256(kr + SYMBYTES, ct, P::CIPHERTEXTBYTES);
  // Both outcomes run the same steps, and only the mask inside cmov differs. This must come before
  // the final hash, which reads the chosen half of kr.
  cmov(kr, sk + P::SECRETKEYBYTES - SYMBYTES, SYMBYTES, static_cast<uint8_t>(fail));
  pqref_kyber_fips202_ref_shake256(ss, SYMBYTES, kr, 2 * SYMBYTES);
  TESSIL_cleanse(buf, sizeof buf);
  TESSIL_cleanse(kr, sizeof kr);
  TESSIL_cleanse(cmp, sizeof cmp);
  return 0;
}

}  // namespace
}  // namespace pqref_kyber

TESSIL_END_NAMESPACE
