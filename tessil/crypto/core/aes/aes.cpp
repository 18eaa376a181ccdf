// The AES front: every entry point tests the capability words on each call, AES-NI first, then
// SSSE3 (vector-permute), then the bitsliced code. No choice is cached; the record holds no
// function pointers.
#include <cassert>

#include "tessil/crypto/core/aes/internal.hpp"
#include "tessil/crypto/core/modes/gcm.hpp"
#include "tessil/crypto/core/cpucap/cpucap.hpp"

// Routes AES key setup and single-block calls to one of three implementations, and gives CTR users
// direct function pointers instead. The key record links the calls: setup fills it in the form of
// the implementation picked, and a later block call repeats the same tests to reach that
// implementation again. The capability answers must therefore stay the same for as long as a
// record is in use.
TESSIL_BEGIN_NAMESPACE

bool hwaes_capable() { return CRYPTO_is_AESNI_capable(); }
bool vpaes_capable() { return CRYPTO_is_SSSE3_capable(); }

// The size is checked before dispatch, so the bitsliced setup's own result of 1 for a bad size
// never gets out: 129 gives -2 from here.
int AES_set_encrypt_key(const std::uint8_t* key, unsigned bits, AES_KEY* aeskey) {
  if (bits != 128 && bits != 192 && bits != 256) return -2;
  if (hwaes_capable()) return aes_hw_set_encrypt_key(key, static_cast<int>(bits), aeskey);
  if (vpaes_capable()) return vpaes_set_encrypt_key(key, static_cast<int>(bits), aeskey);
  return aes_nohw_set_encrypt_key(key, bits, aeskey);
}

int AES_set_decrypt_key(const std::uint8_t* key, unsigned bits, AES_KEY* aeskey) {
  if (bits != 128 && bits != 192 && bits != 256) return -2;
  if (hwaes_capable()) return aes_hw_set_decrypt_key(key, static_cast<int>(bits), aeskey);
  if (vpaes_capable()) return vpaes_set_decrypt_key(key, static_cast<int>(bits), aeskey);
  return aes_nohw_set_decrypt_key(key, bits, aeskey);
}

void AES_encrypt(const std::uint8_t* in, std::uint8_t* out, const AES_KEY* key) {
  if (hwaes_capable()) return aes_hw_encrypt(in, out, key);
  if (vpaes_capable()) return vpaes_encrypt(in, out, key);
  aes_nohw_encrypt(in, out, key);
}

void AES_decrypt(const std::uint8_t* in, std::uint8_t* out, const AES_KEY* key) {
  if (hwaes_capable()) return aes_hw_decrypt(in, out, key);
  if (vpaes_capable()) return vpaes_decrypt(in, out, key);
  aes_nohw_decrypt(in, out, key);
}

void AES_ecb_encrypt(const std::uint8_t* in, std::uint8_t* out, const AES_KEY* key, int enc) {
  assert(in != nullptr && out != nullptr && key != nullptr);
  assert(enc == AES_ENCRYPT || enc == AES_DECRYPT);
  if (enc == AES_ENCRYPT) {
    AES_encrypt(in, out, key);
  } else {
    AES_decrypt(in, out, key);
  }
}

// The returned pointer and the one stored through `out_block` both match the record filled here,
// so calls made through them skip the capability tests.
ctr128_f aes_ctr_set_key(AES_KEY* aes_key, GCM128_KEY* gcm_key, block128_f* out_block,
                         const std::uint8_t* key, std::size_t key_bytes) {
  assert(key_bytes == 16 || key_bytes == 24 || key_bytes == 32);
  const int bits = static_cast<int>(key_bytes * 8);
  block128_f block;
  ctr128_f ctr;
  int block_is_hwaes = 0;
  if (hwaes_capable()) {
    aes_hw_set_encrypt_key(key, bits, aes_key);
    block = aes_hw_encrypt;
    ctr = aes_hw_ctr32_encrypt_blocks;
    block_is_hwaes = 1;
  } else if (vpaes_capable()) {
    vpaes_set_encrypt_key(key, bits, aes_key);
    block = vpaes_encrypt;
    ctr = vpaes_ctr32_encrypt_blocks;
  } else {
    aes_nohw_set_encrypt_key(key, static_cast<unsigned>(bits), aes_key);
    block = aes_nohw_encrypt;
    ctr = aes_nohw_ctr32_encrypt_blocks;
  }
  // This has to follow key expansion, because GCM derives its hash key by encrypting a zero block
  // under the finished schedule.
  if (gcm_key != nullptr) CRYPTO_gcm128_init_key(gcm_key, aes_key, block, block_is_hwaes);
  if (out_block != nullptr) *out_block = block;
  return ctr;
}

TESSIL_END_NAMESPACE
