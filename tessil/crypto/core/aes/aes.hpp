// AES: the key record, the function types the block-cipher modes call, and the front that picks
// AES-NI, vector-permute or bitsliced code on every call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

inline constexpr int AES_ENCRYPT = 1;
inline constexpr int AES_DECRYPT = 0;
inline constexpr int AES_MAXNR = 14;
inline constexpr std::size_t AES_BLOCK_SIZE = 16;

// The round keys, 16 bytes each, one after the other; `rounds` is the loop count of the
// implementation that filled the record (9/11/13 for AES-NI and vector-permute, 10/12/14 for
// the bitsliced code). A record is only ever read by the implementation that wrote it.
struct aes_key_st {
  std::uint32_t rd_key[4 * (AES_MAXNR + 1)];
  unsigned rounds;
};
using AES_KEY = aes_key_st;

// One 16-byte block from `in` to `out` (which may be the same buffer).
using block128_f = void (*)(const std::uint8_t in[16], std::uint8_t out[16], const AES_KEY* key);

// CTR over `blocks` whole blocks: bytes 0-11 of `ivec` fixed, bytes 12-15 a big-endian 32-bit
// counter that wraps without carrying into byte 11. `ivec` is not written.
using ctr128_f = void (*)(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks,
                          const AES_KEY* key, const std::uint8_t ivec[16]);

struct gcm128_key_st;
using GCM128_KEY = gcm128_key_st;

// 0 on success, -2 for `bits` other than 128, 192 or 256 (nothing written), -1 for a null
// pointer on the AES-NI path.
int AES_set_encrypt_key(const std::uint8_t* key, unsigned bits, AES_KEY* aeskey);
int AES_set_decrypt_key(const std::uint8_t* key, unsigned bits, AES_KEY* aeskey);
void AES_encrypt(const std::uint8_t* in, std::uint8_t* out, const AES_KEY* key);
void AES_decrypt(const std::uint8_t* in, std::uint8_t* out, const AES_KEY* key);
// One block; `enc` is AES_ENCRYPT or AES_DECRYPT.
void AES_ecb_encrypt(const std::uint8_t* in, std::uint8_t* out, const AES_KEY* key, int enc);

// Expands `key` (16, 24 or 32 bytes) as an encryption key with the best implementation, sets up
// `gcm_key` when given, stores the block function through `out_block` when given, and returns
// the CTR function of the same implementation.
ctr128_f aes_ctr_set_key(AES_KEY* aes_key, GCM128_KEY* gcm_key, block128_f* out_block,
                         const std::uint8_t* key, std::size_t key_bytes);

TESSIL_END_NAMESPACE
