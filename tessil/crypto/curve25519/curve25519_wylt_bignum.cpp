// The glue to the verified routines: bytes to words, the form chosen at each call, the scalar
// and nonce words wiped before return.

#include "tessil/crypto/curve25519/curve25519.hpp"
#include "tessil/crypto/curve25519/internal.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

// Converts between little-endian byte strings and 64-bit words around the curve and scalar
// arithmetic. Scalars take four words and points eight, x in the first four. Signing and
// verification derive k through the same helper, so both hash R, A and the message in one order.
// Signing puts k into S, and verification uses k to rebuild R from S and the public key.
TESSIL_BEGIN_NAMESPACE

namespace {

// N comes from the destination array, so its size decides how much is read: four words take 32
// bytes, eight take 64.
template <size_t N>
void load_words(uint64_t (&out)[N], const uint8_t* in) {
  for (size_t i = 0; i < N; i++) out[i] = CRYPTO_load_u64_le(in + 8 * i);
}

void store_words(uint8_t out[32], const uint64_t in[4]) {
  for (size_t i = 0; i < 4; i++) CRYPTO_store_u64_le(out + 8 * i, in[i]);
}

// k = SHA-512(dom2 ‖ R ‖ A ‖ message) mod L; without a prefix SHA-512(R ‖ A ‖ message).
void challenge(uint64_t k[4], const uint8_t* dom2, size_t dom2_len, const uint8_t R[32],
               const uint8_t A[32], const void* message, size_t message_len) {
  uint8_t hash[64];
  if (dom2_len != 0) {
    ed25519_sha512(hash, dom2, dom2_len, R, 32, A, 32, message, message_len);
  } else {
    // The message moves up to the third slot and an empty fourth chunk fills the call.
    ed25519_sha512(hash, R, 32, A, 32, message, message_len, nullptr, 0);
  }
  uint64_t words[8];
  load_words(words, hash);
  bignum_mod_n25519(k, 8, words);
}

}  // namespace

void x25519_scalar_mult_generic_wylt_bignum(uint8_t out_shared_key[32],
                                            const uint8_t private_key[32],
                                            const uint8_t peer_public_value[32]) {
  curve25519_x25519_byte_selector(out_shared_key, private_key, peer_public_value);
}

void x25519_public_from_private_wylt_bignum(uint8_t out_public_value[32],
                                            const uint8_t private_key[32]) {
  curve25519_x25519base_byte_selector(out_public_value, private_key);
}

void ed25519_public_key_from_hashed_seed_wylt_bignum(uint8_t out_public_key[32],
                                                     const uint8_t az[64]) {
  uint64_t a[4];
  load_words(a, az);
  uint64_t point[8];
  edwards25519_scalarmulbase_selector(point, a);
  edwards25519_encode(out_public_key, point);
  TESSIL_cleanse(a, sizeof a);
}

void ed25519_sign_wylt_bignum(uint8_t out_sig[64], const uint8_t r[64], const uint8_t s[32],
                              const uint8_t A[32], const void* message, size_t message_len,
                              const uint8_t* dom2, size_t dom2_len) {
  uint64_t nonce_words[8];
  load_words(nonce_words, r);
  uint64_t nonce[4];
  // All 512 bits of r are reduced mod L, which leaves a nonce that fits four words.
  bignum_mod_n25519(nonce, 8, nonce_words);

  uint64_t R[8];
  edwards25519_scalarmulbase_selector(R, nonce);
  edwards25519_encode(out_sig, R);

  uint64_t k[4];
  // The first half of out_sig must already hold the encoded R, because it is hashed here.
  challenge(k, dom2, dom2_len, out_sig, A, message, message_len);

  uint64_t a[4];
  load_words(a, s);
  uint64_t S[4];
  bignum_madd_n25519_selector(S, k, a, nonce);
  store_words(out_sig + 32, S);

  TESSIL_cleanse(nonce_words, sizeof nonce_words);
  TESSIL_cleanse(nonce, sizeof nonce);
  TESSIL_cleanse(a, sizeof a);
  TESSIL_cleanse(S, sizeof S);
}

int ed25519_verify_wylt_bignum(uint8_t R_computed_encoded[32], const uint8_t public_key[32],
                               const uint8_t R_expected[32], const uint8_t S[32],
                               const void* message, size_t message_len, const uint8_t* dom2,
                               size_t dom2_len) {
  uint64_t A[8];
  if (edwards25519_decode_selector(A, public_key) != 0) {
    return 0;
  }
  uint64_t k[4];
  challenge(k, dom2, dom2_len, R_expected, public_key, message, message_len);
  // -A: x replaced by p - x.
  bignum_neg_p25519(A, A);
  uint64_t s[4];
  load_words(s, S);
  uint64_t R[8];
  // The routine adds its two products, hence the negated A. With S = k·a + r and A = [a]B, [S]B −
  // [k]A leaves [r]B, the signer's R.
  edwards25519_scalarmuldouble_selector(R, k, A, s);
  edwards25519_encode(R_computed_encoded, R);
  // 1 means only that a point was computed; comparing it with R_expected is left to the caller.
  return 1;
}

TESSIL_END_NAMESPACE
