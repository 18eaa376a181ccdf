#pragma once
// What the libcrypto twins of the crypto benchmarks share: a cipher context keyed once, as our
// side keys once, so that rows of small records compare the ciphers and not their key set-up.
#include <openssl/evp.h>

#include <cstdint>
#include <memory>

namespace tessil_bench {

// An EVP cipher context of one direction. Keyed on its first use with that call's key (padding
// off); every later use only starts a new message under the given IV.
class KeyedCipher {
 public:
  KeyedCipher(const EVP_CIPHER* cipher, int enc) : cipher_(cipher), enc_(enc), ctx_(EVP_CIPHER_CTX_new()) {}
  ~KeyedCipher() { EVP_CIPHER_CTX_free(ctx_); }
  KeyedCipher(const KeyedCipher&) = delete;
  KeyedCipher& operator=(const KeyedCipher&) = delete;

  // The context, ready for a message under `iv` (null for a mode without one).
  EVP_CIPHER_CTX* start(const uint8_t* key, const uint8_t* iv) {
    if (!keyed_) {
      EVP_CipherInit_ex(ctx_, cipher_, nullptr, key, iv, enc_);
      EVP_CIPHER_CTX_set_padding(ctx_, 0);
      keyed_ = true;
    } else if (iv != nullptr) {
      EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, iv, enc_);
    }
    return ctx_;
  }

 private:
  const EVP_CIPHER* cipher_;
  int enc_;
  EVP_CIPHER_CTX* ctx_;
  bool keyed_ = false;
};

inline std::shared_ptr<KeyedCipher> keyed_cipher(const EVP_CIPHER* cipher, int enc) {
  return std::make_shared<KeyedCipher>(cipher, enc);
}

}  // namespace tessil_bench
