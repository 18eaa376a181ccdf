#pragma once
// What every fixed-size curve routine shares: the limb layout, the primes and group orders, the
// Montgomery constants, and the rule that picks between the two forms of a routine.
//
// A k-limb number is k unsigned 64-bit limbs, least significant first; on this little-endian
// processor its byte form (8k bytes, least significant first) has the same memory image.
// Field elements have the limb count of their prime: 4 for p_256 and p_25519, 6 for p_384, 9 for
// p_521. P-256 and P-384 elements are held in Montgomery form (x·R mod p with R = 2^256, 2^384);
// P-521 and Curve25519 elements as their plain values. A Montgomery-Jacobian point is X, Y, Z in
// Montgomery form, one after the other (12 limbs for P-256, 18 for P-384); Z = 0 is the point at
// infinity whatever X and Y hold. A P-521 Jacobian point is the same with plain values (27 limbs).
//
// Every routine comes as a MULX form (plain name: BMI2 and ADX, two carry chains at once) and a
// portable form (suffix _alt: base instruction set only) with bit-identical results, unless it
// exists once. Neither form branches on, or addresses memory by, the values it works on; none
// allocates or keeps state.

#include <cstdint>

#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

// p_256 = 2^256 - 2^224 + 2^192 + 2^96 - 1.
inline constexpr uint64_t p_256[4] = {0xffffffffffffffff, 0x00000000ffffffff, 0x0000000000000000,
                                      0xffffffff00000001};
// p_384 = 2^384 - 2^128 - 2^96 + 2^32 - 1.
inline constexpr uint64_t p_384[6] = {0x00000000ffffffff, 0xffffffff00000000, 0xfffffffffffffffe,
                                      0xffffffffffffffff, 0xffffffffffffffff, 0xffffffffffffffff};
// p_521 = 2^521 - 1.
inline constexpr uint64_t p_521[9] = {0xffffffffffffffff, 0xffffffffffffffff, 0xffffffffffffffff,
                                      0xffffffffffffffff, 0xffffffffffffffff, 0xffffffffffffffff,
                                      0xffffffffffffffff, 0xffffffffffffffff, 0x00000000000001ff};
// p_25519 = 2^255 - 19.
inline constexpr uint64_t p_25519[4] = {0xffffffffffffffed, 0xffffffffffffffff,
                                        0xffffffffffffffff, 0x7fffffffffffffff};

// The orders of the prime-order groups, used where scalars are reduced.
inline constexpr uint64_t n_256[4] = {0xf3b9cac2fc632551, 0xbce6faada7179e84, 0xffffffffffffffff,
                                      0xffffffff00000000};
inline constexpr uint64_t n_384[6] = {0xecec196accc52973, 0x581a0db248b0a77a, 0xc7634d81f4372ddf,
                                      0xffffffffffffffff, 0xffffffffffffffff, 0xffffffffffffffff};
// n_25519 = 2^252 + 0x14def9dea2f79cd65812631a5cf5d3ed, the order of the Edwards25519 base point.
inline constexpr uint64_t n_25519[4] = {0x5812631a5cf5d3ed, 0x14def9dea2f79cd6, 0x0000000000000000,
                                        0x1000000000000000};

// w = -p^-1 mod 2^64, the factor of one word of Montgomery reduction.
inline constexpr uint64_t montgomery_w_p256 = 1;
inline constexpr uint64_t montgomery_w_p384 = 0x100000001;
// R mod p, the Montgomery form of 1.
inline constexpr uint64_t montgomery_one_p256[4] = {0x0000000000000001, 0xffffffff00000000,
                                                    0xffffffffffffffff, 0x00000000fffffffe};
inline constexpr uint64_t montgomery_one_p384[6] = {0xffffffff00000001, 0x00000000ffffffff,
                                                    0x0000000000000001, 0, 0, 0};

// The bits of capability word 2 (CPUID leaf 7 EBX) that the MULX forms need: BMI2 (bit 8) and
// ADX (bit 19). Detection already clears ADX where the processor reports no XSAVE.
inline constexpr uint32_t kWyltMulxMask = 0x80100;

// The selection rule: true when the MULX form is to run. The word is read afresh at every call
// (a volatile load, so that no caller's loop keeps an old answer).
inline bool wylt_bignum_use_mulx() {
  const uint32_t word = *static_cast<volatile const uint32_t*>(&TESSIL_ia32cap_P[2]);
  return (word & kWyltMulxMask) == kWyltMulxMask;
}

// Calls the MULX form or the portable form with the arguments unchanged, as the rule says; the
// call is the selector's last action. Every selector of wylt-bignum_tessil.hpp is made of this.
template <auto Mulx, auto Alt, class... Args>
[[gnu::always_inline]] inline auto wylt_bignum_select(Args... args) {
  if (wylt_bignum_use_mulx()) return Mulx(args...);
  return Alt(args...);
}

TESSIL_END_NAMESPACE
