/*
 * Turns the rank-templated Kyber functions into ordinary functions with a parameter-set number in
 * their names. Including it defines no function; that happens when the macro is expanded. Key
 * generation, encapsulation and decapsulation are forwarded directly, as are the indcpa layer and
 * the verify and cmov helpers. The polynomial wrappers go through a local poly instead, so callers
 * pass plain coefficient arrays and never see the internal struct. That local is wiped before
 * returning, because it can hold message or noise values.
 */
#pragma once
// Defines the named entry points of one set from the shared reference code; included once by
// each set's source file with PQREF_KYBER_N and PQREF_KYBER_K set.

#include <cstring>

#include "tessil/crypto/kyber/kyber_r3.hpp"
#include "tessil/crypto/kyber/pqref_kyber_ref_common/kyber_ref.hpp"

// N is only pasted into names and K picks the template rank, so the two must be paired correctly
// by the caller. Inside the body N means this parameter, not the constant 256 of the shared code.
// The functions have external linkage, so one program may expand a given N once. Coefficient
// arrays hold 256 entries; the eta1 wrapper reads 192 bytes for K = 2 and 128 otherwise, the eta2
// wrapper 128. A line comment within the body would swallow the lines joined after it.
#define PQREF_KYBER_DEFINE(N, K)                                                                \
  int pqref_kyber##N##_ref_keypair_derand(uint8_t* pk, uint8_t* sk, const uint8_t* coins) {    \
    return pqref_kyber::keypair_derand<K>(pk, sk, coins);                                      \
  }                                                                                             \
  int pqref_kyber##N##_ref_keypair(uint8_t* pk, uint8_t* sk) {                                 \
    return pqref_kyber::keypair<K>(pk, sk);                                                    \
  }                                                                                             \
  int pqref_kyber##N##_ref_enc_derand(uint8_t* ct, uint8_t* ss, const uint8_t* pk,             \
                                      const uint8_t* coins) {                                  \
    return pqref_kyber::enc_derand<K>(ct, ss, pk, coins);                                      \
  }                                                                                             \
  int pqref_kyber##N##_ref_enc(uint8_t* ct, uint8_t* ss, const uint8_t* pk) {                  \
    return pqref_kyber::enc<K>(ct, ss, pk);                                                    \
  }                                                                                             \
  int pqref_kyber##N##_ref_dec(uint8_t* ss, const uint8_t* ct, const uint8_t* sk) {            \
    return pqref_kyber::dec<K>(ss, ct, sk);                                                    \
  }                                                                                             \
  void pqref_kyber##N##_ref_indcpa_keypair_derand(uint8_t* pk, uint8_t* sk,                    \
                                                  const uint8_t* coins) {                      \
    pqref_kyber::indcpa_keypair_derand<K>(pk, sk, coins);                                      \
  }                                                                                             \
  void pqref_kyber##N##_ref_indcpa_enc(uint8_t* c, const uint8_t* m, const uint8_t* pk,        \
                                       const uint8_t* coins) {                                 \
    pqref_kyber::indcpa_enc<K>(c, m, pk, coins);                                               \
  }                                                                                             \
  void pqref_kyber##N##_ref_indcpa_dec(uint8_t* m, const uint8_t* c, const uint8_t* sk) {      \
    pqref_kyber::indcpa_dec<K>(m, c, sk);                                                      \
  }                                                                                             \
  int pqref_kyber##N##_ref_verify(const uint8_t* a, const uint8_t* b, size_t len) {            \
    return pqref_kyber::verify(a, b, len);                                                     \
  }                                                                                             \
  void pqref_kyber##N##_ref_cmov(uint8_t* r, const uint8_t* x, size_t len, uint8_t b) {        \
    pqref_kyber::cmov(r, x, len, b);                                                           \
  }                                                                                             \
  void pqref_kyber##N##_ref_poly_tomsg(uint8_t* msg, const int16_t* coeffs) {                  \
    pqref_kyber::poly p;                                                                        \
    std::memcpy(p.coeffs, coeffs, sizeof p.coeffs);                                            \
    pqref_kyber::poly_tomsg(msg, &p);                                                          \
    TESSIL_cleanse(&p, sizeof p);                                                              \
  }                                                                                             \
  void pqref_kyber##N##_ref_poly_cbd_eta1(int16_t* coeffs, const uint8_t* buf) {               \
    pqref_kyber::poly p;                                                                        \
    if constexpr (pqref_kyber::params<K>::ETA1 == 3) {                                          \
      pqref_kyber::cbd3(&p, buf);                                                              \
    } else {                                                                                    \
      pqref_kyber::cbd2(&p, buf);                                                              \
    }                                                                                           \
    std::memcpy(coeffs, p.coeffs, sizeof p.coeffs);                                            \
    TESSIL_cleanse(&p, sizeof p);                                                              \
  }                                                                                             \
  void pqref_kyber##N##_ref_poly_cbd_eta2(int16_t* coeffs, const uint8_t* buf) {               \
    pqref_kyber::poly p;                                                                        \
    pqref_kyber::cbd2(&p, buf);                                                                \
    std::memcpy(coeffs, p.coeffs, sizeof p.coeffs);                                            \
    TESSIL_cleanse(&p, sizeof p);                                                              \
  }
