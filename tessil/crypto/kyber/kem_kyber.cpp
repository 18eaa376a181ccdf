// The round-3 Kyber KEM records and their method tables: the adapters call the reference code,
// which neither reads nor writes the lengths (the KEM layer sizes and sets them).

#include "tessil/crypto/kyber/kem_kyber.hpp"

#include "tessil/crypto/kyber/kyber_r3.hpp"

// Plugs three Kyber parameter sets into the generic KEM interface. One macro stamps out five
// adapters and a method table for a set, a constant record holds the sizes and points at that
// table, and a getter hands out the record's address. A call therefore goes from record to table
// to adapter to the reference function. Records and tables have static storage, so callers share
// them and must not free them.
TESSIL_BEGIN_NAMESPACE

namespace {

// The round-3 sets have no object identifier: a placeholder that is no valid DER content.
const uint8_t kOIDKyber512r3[] = {0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t kOIDKyber768r3[] = {0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t kOIDKyber1024r3[] = {0xFF, 0xFF, 0xFF, 0xFF};

// The reference functions return 0 for success while the method table wants non-zero, so `== 0`
// turns 0 into 1 and anything else into 0. The unnamed size_t* parameters keep the signatures that
// KEM_METHOD expects. Its initializer is positional: the adapters must stay in the order of the
// struct's fields.
#define KYBER_R3_ADAPTERS(N)                                                                   \
  int kyber##N##r3_keygen_deterministic(uint8_t* public_key, size_t*, uint8_t* secret_key,     \
                                        size_t*, const uint8_t* seed) {                        \
    return pqref_kyber##N##_ref_keypair_derand(public_key, secret_key, seed) == 0;             \
  }                                                                                             \
  int kyber##N##r3_keygen(uint8_t* public_key, size_t*, uint8_t* secret_key, size_t*) {        \
    return pqref_kyber##N##_ref_keypair(public_key, secret_key) == 0;                          \
  }                                                                                             \
  int kyber##N##r3_encaps_deterministic(uint8_t* ciphertext, size_t*, uint8_t* shared_secret,  \
                                        size_t*, const uint8_t* public_key,                    \
                                        const uint8_t* seed) {                                 \
    return pqref_kyber##N##_ref_enc_derand(ciphertext, shared_secret, public_key, seed) == 0;  \
  }                                                                                             \
  int kyber##N##r3_encaps(uint8_t* ciphertext, size_t*, uint8_t* shared_secret, size_t*,       \
                          const uint8_t* public_key) {                                         \
    return pqref_kyber##N##_ref_enc(ciphertext, shared_secret, public_key) == 0;               \
  }                                                                                             \
  int kyber##N##r3_decaps(uint8_t* shared_secret, size_t*, const uint8_t* ciphertext,          \
                          const uint8_t* secret_key) {                                         \
    return pqref_kyber##N##_ref_dec(shared_secret, ciphertext, secret_key) == 0;               \
  }                                                                                             \
  const KEM_METHOD kem_kyber##N##r3_method = {                                                  \
      kyber##N##r3_keygen_deterministic, kyber##N##r3_keygen, kyber##N##r3_encaps_deterministic, \
      kyber##N##r3_encaps, kyber##N##r3_decaps};

// These expansions must precede the records, which take the address of the tables they define.
KYBER_R3_ADAPTERS(512)
KYBER_R3_ADAPTERS(768)
KYBER_R3_ADAPTERS(1024)

#undef KYBER_R3_ADAPTERS

const KEM kem_kyber512_r3 = {NID_KYBER512_R3, kOIDKyber512r3, sizeof kOIDKyber512r3,
                             "Kyber512 Round-3", 800, 1632, 768, 32, 64, 32,
                             &kem_kyber512r3_method};
// The sizes follow from k = 3: public key 3 * 384 + 32 = 1184, secret key 1152 + 1184 + 32 + 32 =
// 2400, ciphertext 3 * 320 + 128 = 1088.
const KEM kem_kyber768_r3 = {NID_KYBER768_R3, kOIDKyber768r3, sizeof kOIDKyber768r3,
                             "Kyber768 Round-3", 1184, 2400, 1088, 32, 64, 32,
                             &kem_kyber768r3_method};
// With k = 4 the ciphertext is 4 * 352 + 160 = 1568 bytes, the same as the public key's 4 * 384 +
// 32, so the two lengths cannot tell these buffers apart.
const KEM kem_kyber1024_r3 = {NID_KYBER1024_R3, kOIDKyber1024r3, sizeof kOIDKyber1024r3,
                              "Kyber1024 Round-3", 1568, 3168, 1568, 32, 64, 32,
                              &kem_kyber1024r3_method};

}  // namespace

// Repeated calls return the same pointer, so records can be compared by address.
const KEM* get_legacy_kem_kyber512_r3() { return &kem_kyber512_r3; }
const KEM* get_legacy_kem_kyber768_r3() { return &kem_kyber768_r3; }
const KEM* get_legacy_kem_kyber1024_r3() { return &kem_kyber1024_r3; }

TESSIL_END_NAMESPACE
