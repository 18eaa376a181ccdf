#pragma once
// The public ML-KEM functions (FIPS 203) for ML-KEM-512, -768 and -1024, and the adapters the
// KEM method tables call. Each output is a caller buffer with an in/out length: its capacity on
// entry, the exact size written after a success. Results: 0 on success; 1 when an output
// buffer is refused (null, or a capacity below its size: then nothing is written, no length
// changes and no random byte is drawn); -1 when an input key fails its test (the modulus check
// of the encapsulation key, the hash check of the decapsulation key: outputs and lengths keep
// their values). Input keys, ciphertexts and seeds carry no length: they hold the full size of
// their set. Nothing here puts anything on the error queue. The adapters give 1 for a result
// of 0 and 0 for anything else.
//
// Sizes (bytes)        ML-KEM-512  ML-KEM-768  ML-KEM-1024
//   public key            800         1184        1568
//   secret key           1632         2400        3168
//   ciphertext            768         1088        1568
//   shared secret, encapsulation seed: 32; key-pair seed: 64 (d || z)

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

inline constexpr size_t MLKEM512_PUBLIC_KEY_BYTES = 800;
inline constexpr size_t MLKEM512_SECRET_KEY_BYTES = 1632;
inline constexpr size_t MLKEM512_CIPHERTEXT_BYTES = 768;
inline constexpr size_t MLKEM768_PUBLIC_KEY_BYTES = 1184;
inline constexpr size_t MLKEM768_SECRET_KEY_BYTES = 2400;
inline constexpr size_t MLKEM768_CIPHERTEXT_BYTES = 1088;
inline constexpr size_t MLKEM1024_PUBLIC_KEY_BYTES = 1568;
inline constexpr size_t MLKEM1024_SECRET_KEY_BYTES = 3168;
inline constexpr size_t MLKEM1024_CIPHERTEXT_BYTES = 1568;
inline constexpr size_t MLKEM_SHARED_SECRET_BYTES = 32;
inline constexpr size_t MLKEM_KEYPAIR_SEED_BYTES = 64;
inline constexpr size_t MLKEM_ENCAPS_SEED_BYTES = 32;

// One caller-owned output: the bytes, the caller's size variable, and the exact size.
struct output_buffer {
  uint8_t* buffer;
  size_t* length;
  const size_t expected_length;
};

int ml_kem_common_keypair(int (*keypair)(uint8_t*, uint8_t*), output_buffer public_key,
                          output_buffer secret_key);
int ml_kem_common_encapsulate(int (*encapsulate)(uint8_t*, uint8_t*, const uint8_t*),
                              output_buffer ciphertext, output_buffer shared_secret,
                              const uint8_t* public_key);
int ml_kem_common_encapsulate_deterministic(
    int (*encapsulate)(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*),
    output_buffer ciphertext, output_buffer shared_secret, const uint8_t* public_key,
    const uint8_t* seed);
int ml_kem_common_decapsulate(int (*decapsulate)(uint8_t*, const uint8_t*, const uint8_t*),
                              output_buffer shared_secret, const uint8_t* ciphertext,
                              const uint8_t* secret_key);

#define MLK_DECLARE_PUBLIC(set)                                                                \
  int ml_kem_##set##_keypair(uint8_t* public_key, size_t* public_len, uint8_t* secret_key,     \
                             size_t* secret_len);                                              \
  int ml_kem_##set##_keypair_deterministic(uint8_t* public_key, size_t* public_len,            \
                                           uint8_t* secret_key, size_t* secret_len,            \
                                           const uint8_t* seed);                               \
  int ml_kem_##set##_keypair_deterministic_no_self_test(uint8_t* public_key, size_t* public_len, \
                                                        uint8_t* secret_key, size_t* secret_len, \
                                                        const uint8_t* seed);                  \
  int ml_kem_##set##_encapsulate(uint8_t* ciphertext, size_t* ciphertext_len,                  \
                                 uint8_t* shared_secret, size_t* shared_secret_len,            \
                                 const uint8_t* public_key);                                   \
  int ml_kem_##set##_encapsulate_deterministic(uint8_t* ciphertext, size_t* ciphertext_len,    \
                                               uint8_t* shared_secret, size_t* shared_secret_len, \
                                               const uint8_t* public_key, const uint8_t* seed); \
  int ml_kem_##set##_encapsulate_deterministic_no_self_test(                                   \
      uint8_t* ciphertext, size_t* ciphertext_len, uint8_t* shared_secret,                     \
      size_t* shared_secret_len, const uint8_t* public_key, const uint8_t* seed);              \
  int ml_kem_##set##_decapsulate(uint8_t* shared_secret, size_t* shared_secret_len,            \
                                 const uint8_t* ciphertext, const uint8_t* secret_key);        \
  int ml_kem_##set##_decapsulate_no_self_test(uint8_t* shared_secret, size_t* shared_secret_len, \
                                              const uint8_t* ciphertext,                       \
                                              const uint8_t* secret_key);                      \
  /* The KEM method adapters: 1 on success, 0 otherwise. */                                    \
  int ml_kem_##set##_keygen_deterministic(uint8_t* public_key, size_t* public_len,             \
                                          uint8_t* secret_key, size_t* secret_len,             \
                                          const uint8_t* seed);                                \
  int ml_kem_##set##_keygen(uint8_t* public_key, size_t* public_len, uint8_t* secret_key,      \
                            size_t* secret_len);                                               \
  int ml_kem_##set##_encaps_deterministic(uint8_t* ciphertext, size_t* ciphertext_len,         \
                                          uint8_t* shared_secret, size_t* shared_secret_len,   \
                                          const uint8_t* public_key, const uint8_t* seed);     \
  int ml_kem_##set##_encaps(uint8_t* ciphertext, size_t* ciphertext_len, uint8_t* shared_secret, \
                            size_t* shared_secret_len, const uint8_t* public_key);             \
  int ml_kem_##set##_decaps(uint8_t* shared_secret, size_t* shared_secret_len,                 \
                            const uint8_t* ciphertext, const uint8_t* secret_key);

MLK_DECLARE_PUBLIC(512)
MLK_DECLARE_PUBLIC(768)
MLK_DECLARE_PUBLIC(1024)

#undef MLK_DECLARE_PUBLIC

TESSIL_END_NAMESPACE
