// The public ML-KEM functions: the output-buffer tests, the workers of each set and the
// method adapters.

#include "tessil/crypto/core/ml_kem/ml_kem.hpp"

#include "tessil/crypto/core/ml_kem/mlkem/kem.hpp"

// Puts a capacity gate between callers, who pass pointers with in/out lengths, and the mlkem
// workers, whose signatures carry bare pointers and so cannot know how much room they have. A call
// made through a generated per-set function bundles each output with its exact size, tests every
// output, runs the worker, then records the lengths if the worker gave 0. The order matters: all
// tests come before the worker, so a refusal leaves no output half done. No state is kept between
// calls. The same macro also generates the adapters, which turn the 0, 1 or -1 result into 1 or 0.
TESSIL_BEGIN_NAMESPACE

namespace {

// Refused when null or when the capacity is below the exact size (an unsigned comparison: a
// larger capacity is fine). The length pointer itself is the caller's to supply.
bool check_buffer(const output_buffer out) {
  // The null test has to stay first: && stops there, so a null buffer is refused without reading
  // its length. With a non-null buffer the length pointer is dereferenced at once. For an expected
  // size of 1184, capacities 1184 and 4096 pass and 1183 fails.
  return out.buffer != nullptr && *out.length >= out.expected_length;
}

// Turns the length from a capacity into a written size, for example 4096 into 1184. Callers pass
// the worker's result unchanged, so the decision to touch the length is made here alone.
void set_written_len_on_success(int result, const output_buffer out) {
  // Any nonzero result, -1 included, leaves the caller's capacity in place, so the same variable
  // can be used for another try without being reset.
  if (result == 0) *out.length = out.expected_length;
}

}  // namespace

// Shared by the three sets: the set is fixed by the worker pointer and the two expected sizes,
// which must belong together. The worker's result is returned as it came; the 1 for a refused
// buffer is produced here.
int ml_kem_common_keypair(int (*keypair)(uint8_t*, uint8_t*), output_buffer public_key,
                          output_buffer secret_key) {
  // Both outputs are tested before either is written. Testing the secret key after the worker had
  // run would leave a fresh public key in the caller's buffer beside a failure result.
  if (!check_buffer(public_key) || !check_buffer(secret_key)) return 1;
  // The worker takes the public key first and the secret key second. Both are uint8_t*, so the
  // compiler would not notice a swap, and the larger secret key would then overrun a public-key
  // buffer of exact size.
  const int res = keypair(public_key.buffer, secret_key.buffer);
  set_written_len_on_success(res, public_key);
  set_written_len_on_success(res, secret_key);
  return res;
}

// Only the outputs are tested. The public key goes to the worker as a bare pointer, so the caller
// must supply a full-size key for the set that the worker belongs to.
int ml_kem_common_encapsulate(int (*encapsulate)(uint8_t*, uint8_t*, const uint8_t*),
                              output_buffer ciphertext, output_buffer shared_secret,
                              const uint8_t* public_key) {
  if (!check_buffer(ciphertext) || !check_buffer(shared_secret)) return 1;
  // A nonzero result for a bad key passes through here, and the two calls below then do nothing,
  // so both lengths keep their capacities.
  const int res = encapsulate(ciphertext.buffer, shared_secret.buffer, public_key);
  set_written_len_on_success(res, ciphertext);
  set_written_len_on_success(res, shared_secret);
  return res;
}

// Differs from the function above only in the seed it hands on. It is separate because the worker
// has a fourth parameter and therefore another function pointer type.
int ml_kem_common_encapsulate_deterministic(
    int (*encapsulate)(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*),
    output_buffer ciphertext, output_buffer shared_secret, const uint8_t* public_key,
    const uint8_t* seed) {
  if (!check_buffer(ciphertext) || !check_buffer(shared_secret)) return 1;
  // The last two arguments are both const uint8_t*: public key, then seed. A swap would compile
  // and make the worker read a 32-byte seed as a whole key.
  const int res = encapsulate(ciphertext.buffer, shared_secret.buffer, public_key, seed);
  set_written_len_on_success(res, ciphertext);
  set_written_len_on_success(res, shared_secret);
  return res;
}

// There is one output, so one test and one length. The ciphertext and the secret key are handed on
// untested, and a refused output returns before either pointer is used.
int ml_kem_common_decapsulate(int (*decapsulate)(uint8_t*, const uint8_t*, const uint8_t*),
                              output_buffer shared_secret, const uint8_t* ciphertext,
                              const uint8_t* secret_key) {
  if (!check_buffer(shared_secret)) return 1;
  const int res = decapsulate(shared_secret.buffer, ciphertext, secret_key);
  set_written_len_on_success(res, shared_secret);
  return res;
}

// Pastes the set number into both the public and the worker names. The plain deterministic and
// decapsulate functions forward to their _no_self_test forms, which the header must already
// declare because they are defined further down. The seeded key pair repeats the buffer tests
// inline, since its three-argument worker does not fit ml_kem_common_keypair. Adapters compare
// with 0, so both 1 (refused) and -1 (bad key) become 0, and 1 there means success. Notes inside
// the body need the block form: a line comment would swallow the following lines through the
// backslashes.
#define MLK_DEFINE_PUBLIC(set, PK, SK, CT)                                                      \
  int ml_kem_##set##_keypair(uint8_t* public_key, size_t* public_len, uint8_t* secret_key,      \
                             size_t* secret_len) {                                              \
    return ml_kem_common_keypair(mlkem##set##_keypair, {public_key, public_len, PK},            \
                                 {secret_key, secret_len, SK});                                 \
  }                                                                                             \
  int ml_kem_##set##_keypair_deterministic(uint8_t* public_key, size_t* public_len,             \
                                           uint8_t* secret_key, size_t* secret_len,             \
                                           const uint8_t* seed) {                               \
    return ml_kem_##set##_keypair_deterministic_no_self_test(public_key, public_len, secret_key, \
                                                             secret_len, seed);                 \
  }                                                                                             \
  int ml_kem_##set##_keypair_deterministic_no_self_test(uint8_t* public_key, size_t* public_len, \
                                                        uint8_t* secret_key, size_t* secret_len, \
                                                        const uint8_t* seed) {                  \
    const output_buffer pk = {public_key, public_len, PK};                                      \
    const output_buffer sk = {secret_key, secret_len, SK};                                      \
    if (!check_buffer(pk) || !check_buffer(sk)) return 1;                                       \
    const int res = mlkem##set##_keypair_derand(public_key, secret_key, seed);                  \
    set_written_len_on_success(res, pk);                                                        \
    set_written_len_on_success(res, sk);                                                        \
    return res;                                                                                 \
  }                                                                                             \
  int ml_kem_##set##_encapsulate(uint8_t* ciphertext, size_t* ciphertext_len,                   \
                                 uint8_t* shared_secret, size_t* shared_secret_len,             \
                                 const uint8_t* public_key) {                                   \
    return ml_kem_common_encapsulate(mlkem##set##_enc, {ciphertext, ciphertext_len, CT},        \
                                     {shared_secret, shared_secret_len, 32}, public_key);       \
  }                                                                                             \
  int ml_kem_##set##_encapsulate_deterministic(uint8_t* ciphertext, size_t* ciphertext_len,     \
                                               uint8_t* shared_secret, size_t* shared_secret_len, \
                                               const uint8_t* public_key, const uint8_t* seed) { \
    return ml_kem_##set##_encapsulate_deterministic_no_self_test(                               \
        ciphertext, ciphertext_len, shared_secret, shared_secret_len, public_key, seed);        \
  }                                                                                             \
  int ml_kem_##set##_encapsulate_deterministic_no_self_test(                                    \
      uint8_t* ciphertext, size_t* ciphertext_len, uint8_t* shared_secret,                      \
      size_t* shared_secret_len, const uint8_t* public_key, const uint8_t* seed) {              \
    return ml_kem_common_encapsulate_deterministic(                                             \
        mlkem##set##_enc_derand, {ciphertext, ciphertext_len, CT},                              \
        {shared_secret, shared_secret_len, 32}, public_key, seed);                              \
  }                                                                                             \
  int ml_kem_##set##_decapsulate(uint8_t* shared_secret, size_t* shared_secret_len,             \
                                 const uint8_t* ciphertext, const uint8_t* secret_key) {        \
    return ml_kem_##set##_decapsulate_no_self_test(shared_secret, shared_secret_len, ciphertext, \
                                                   secret_key);                                 \
  }                                                                                             \
  int ml_kem_##set##_decapsulate_no_self_test(uint8_t* shared_secret, size_t* shared_secret_len, \
                                              const uint8_t* ciphertext,                        \
                                              const uint8_t* secret_key) {                      \
    return ml_kem_common_decapsulate(mlkem##set##_dec, {shared_secret, shared_secret_len, 32},  \
                                     ciphertext, secret_key);                                   \
  }                                                                                             \
  int ml_kem_##set##_keygen_deterministic(uint8_t* public_key, size_t* public_len,              \
                                          uint8_t* secret_key, size_t* secret_len,              \
                                          const uint8_t* seed) {                                \
    return ml_kem_##set##_keypair_deterministic(public_key, public_len, secret_key, secret_len, \
                                                seed) == 0;                                     \
  }                                                                                             \
  int ml_kem_##set##_keygen(uint8_t* public_key, size_t* public_len, uint8_t* secret_key,       \
                            size_t* secret_len) {                                               \
    return ml_kem_##set##_keypair(public_key, public_len, secret_key, secret_len) == 0;         \
  }                                                                                             \
  int ml_kem_##set##_encaps_deterministic(uint8_t* ciphertext, size_t* ciphertext_len,          \
                                          uint8_t* shared_secret, size_t* shared_secret_len,    \
                                          const uint8_t* public_key, const uint8_t* seed) {     \
    return ml_kem_##set##_encapsulate_deterministic(ciphertext, ciphertext_len, shared_secret,  \
                                                    shared_secret_len, public_key, seed) == 0;  \
  }                                                                                             \
  int ml_kem_##set##_encaps(uint8_t* ciphertext, size_t* ciphertext_len, uint8_t* shared_secret, \
                            size_t* shared_secret_len, const uint8_t* public_key) {             \
    return ml_kem_##set##_encapsulate(ciphertext, ciphertext_len, shared_secret,                \
                                      shared_secret_len, public_key) == 0;                      \
  }                                                                                             \
  int ml_kem_##set##_decaps(uint8_t* shared_secret, size_t* shared_secret_len,                  \
                            const uint8_t* ciphertext, const uint8_t* secret_key) {             \
    return ml_kem_##set##_decapsulate(shared_secret, shared_secret_len, ciphertext,             \
                                      secret_key) == 0;                                         \
  }

// The set must be a bare number, because it is pasted into names. The sizes go in the order public
// key, secret key, ciphertext, and a swap still compiles: in set 512 it would exchange 800 and
// 768, while in set 1024 both are 1568 and nothing would show.
MLK_DEFINE_PUBLIC(512, MLKEM512_PUBLIC_KEY_BYTES, MLKEM512_SECRET_KEY_BYTES,
                  MLKEM512_CIPHERTEXT_BYTES)
MLK_DEFINE_PUBLIC(768, MLKEM768_PUBLIC_KEY_BYTES, MLKEM768_SECRET_KEY_BYTES,
                  MLKEM768_CIPHERTEXT_BYTES)
MLK_DEFINE_PUBLIC(1024, MLKEM1024_PUBLIC_KEY_BYTES, MLKEM1024_SECRET_KEY_BYTES,
                  MLKEM1024_CIPHERTEXT_BYTES)

#undef MLK_DEFINE_PUBLIC

TESSIL_END_NAMESPACE
