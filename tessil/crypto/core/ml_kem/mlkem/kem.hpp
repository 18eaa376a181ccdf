#pragma once
// The ML-KEM workers per parameter set (FIPS 203): key generation (ML-KEM.KeyGen and
// K-PKE.KeyGen), encapsulation with the modulus check of the encapsulation key (ML-KEM.Encaps
// and K-PKE.Encrypt) and decapsulation with the hash check of the decapsulation key and
// implicit rejection (ML-KEM.Decaps and K-PKE.Decrypt).
//
// Sizes (bytes)           ML-KEM-512  ML-KEM-768  ML-KEM-1024
//   encapsulation key        800         1184        1568     (384k + 32: t-hat, then rho)
//   decapsulation key       1632         2400        3168     (s-hat, ek, H(ek), z)
//   ciphertext               768         1088        1568
//
// Results: 0, or -1 when an input key fails its test (then no output byte is written). The
// buffers hold the full sizes of their set; nothing is allocated; every secret intermediate is
// wiped before return, on every path.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

#define MLK_DECLARE_KEM(set)                                                                 \
  /* K-PKE.KeyGen(d), d = coins[0..31]: ek into pk, the 12-bit s-hat into sk[0 .. 384k). */ \
  void mlkem##set##_indcpa_keypair_derand(uint8_t* pk, uint8_t* sk, const uint8_t* coins);   \
  /* ML-KEM.KeyGen_internal(d, z), coins = d || z (64 bytes); always 0. */                   \
  int mlkem##set##_keypair_derand(uint8_t* pk, uint8_t* sk, const uint8_t* coins);           \
  /* ML-KEM.KeyGen from 64 fresh random bytes; always 0. */                                  \
  int mlkem##set##_keypair(uint8_t* pk, uint8_t* sk);                                        \
  /* The modulus check: 0 when every 12-bit field of t-hat is below 3329, else -1. */        \
  int mlkem##set##_check_pk(const uint8_t* pk);                                              \
  /* The hash check: 0 when the stored H(ek) matches the embedded ek, else -1. */            \
  int mlkem##set##_check_sk(const uint8_t* sk);                                              \
  /* K-PKE.Encrypt(ek, m, r) with 32-byte m and coins r. */                                  \
  void mlkem##set##_indcpa_enc(uint8_t* c, const uint8_t* m, const uint8_t* pk,              \
                               const uint8_t* coins);                                        \
  /* K-PKE.Decrypt(dk_PKE, c): the 32-byte message. */                                       \
  void mlkem##set##_indcpa_dec(uint8_t* m, const uint8_t* c, const uint8_t* sk);             \
  /* ML-KEM.Encaps_internal(ek, m), coins = m. */                                            \
  int mlkem##set##_enc_derand(uint8_t* ct, uint8_t* ss, const uint8_t* pk,                   \
                              const uint8_t* coins);                                         \
  /* ML-KEM.Encaps with 32 fresh random bytes (drawn, then wiped, on every path). */         \
  int mlkem##set##_enc(uint8_t* ct, uint8_t* ss, const uint8_t* pk);                         \
  /* ML-KEM.Decaps: 0 with K' or, for a ciphertext that does not re-encrypt, J(z || c). */   \
  int mlkem##set##_dec(uint8_t* ss, const uint8_t* ct, const uint8_t* sk);

MLK_DECLARE_KEM(512)
MLK_DECLARE_KEM(768)
MLK_DECLARE_KEM(1024)

#undef MLK_DECLARE_KEM

// Marks bytes that are computed from secrets but public by the algorithm (the matrix seed rho,
// the stored and the fresh hash of the encapsulation key) as public before variable-time code
// reads them. It does nothing in the library (a weak definition); the test program's own
// definition tells valgrind's memcheck that the bytes are defined, so that its constant-time
// run reports only genuine secret-dependent branches and addresses.
void mlk_ct_declassify(const void* p, size_t len);

TESSIL_END_NAMESPACE
