#pragma once
// The round-3 Kyber reference entry points of each set (N = 512, 768, 1024). All return 0.
// Sizes: public key 800 / 1184 / 1568, secret key 1632 / 2400 / 3168, ciphertext 768 / 1088 /
// 1568, shared secret 32; key-generation coins 64 (d || z), encapsulation coins 32.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

#define PQREF_KYBER_DECLARE(N)                                                                  \
  int pqref_kyber##N##_ref_keypair_derand(uint8_t* pk, uint8_t* sk, const uint8_t* coins);     \
  int pqref_kyber##N##_ref_keypair(uint8_t* pk, uint8_t* sk);                                  \
  int pqref_kyber##N##_ref_enc_derand(uint8_t* ct, uint8_t* ss, const uint8_t* pk,             \
                                      const uint8_t* coins);                                   \
  int pqref_kyber##N##_ref_enc(uint8_t* ct, uint8_t* ss, const uint8_t* pk);                   \
  int pqref_kyber##N##_ref_dec(uint8_t* ss, const uint8_t* ct, const uint8_t* sk);             \
  void pqref_kyber##N##_ref_indcpa_keypair_derand(uint8_t* pk, uint8_t* sk,                    \
                                                  const uint8_t* coins);                       \
  void pqref_kyber##N##_ref_indcpa_enc(uint8_t* c, const uint8_t* m, const uint8_t* pk,        \
                                       const uint8_t* coins);                                  \
  void pqref_kyber##N##_ref_indcpa_dec(uint8_t* m, const uint8_t* c, const uint8_t* sk);       \
  /* 0 when the strings are equal, else 1; copies x over r when b is non-zero. */              \
  int pqref_kyber##N##_ref_verify(const uint8_t* a, const uint8_t* b, size_t len);             \
  void pqref_kyber##N##_ref_cmov(uint8_t* r, const uint8_t* x, size_t len, uint8_t b);         \
  /* The message bits of 256 coefficients (after reduction, in [-1664, 1664]). */              \
  void pqref_kyber##N##_ref_poly_tomsg(uint8_t* msg, const int16_t* coeffs);                   \
  /* The noise samplers of the set over 64 eta bytes. */                                       \
  void pqref_kyber##N##_ref_poly_cbd_eta1(int16_t* coeffs, const uint8_t* buf);                \
  void pqref_kyber##N##_ref_poly_cbd_eta2(int16_t* coeffs, const uint8_t* buf);

PQREF_KYBER_DECLARE(512)
PQREF_KYBER_DECLARE(768)
PQREF_KYBER_DECLARE(1024)

#undef PQREF_KYBER_DECLARE

TESSIL_END_NAMESPACE
