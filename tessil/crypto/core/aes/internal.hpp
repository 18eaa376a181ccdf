// The three AES implementations behind the front in aes.cpp. Each fills and reads its own form
// of AES_KEY; the front picks one from the capability words on every call.
#pragma once

#include "tessil/crypto/core/aes/aes.hpp"

TESSIL_BEGIN_NAMESPACE

bool hwaes_capable();
bool vpaes_capable();

// Constant-time bitsliced AES; needs nothing beyond baseline SSE2.
int aes_nohw_set_encrypt_key(const std::uint8_t* key, unsigned bits, AES_KEY* aeskey);
int aes_nohw_set_decrypt_key(const std::uint8_t* key, unsigned bits, AES_KEY* aeskey);
void aes_nohw_encrypt(const std::uint8_t* in, std::uint8_t* out, const AES_KEY* key);
void aes_nohw_decrypt(const std::uint8_t* in, std::uint8_t* out, const AES_KEY* key);
void aes_nohw_ctr32_encrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks,
                                   const AES_KEY* key, const std::uint8_t ivec[16]);

// AES-NI (the shuffle form of the key schedule runs only with AVX).
int aes_hw_set_encrypt_key(const std::uint8_t* key, int bits, AES_KEY* aeskey);
int aes_hw_set_decrypt_key(const std::uint8_t* key, int bits, AES_KEY* aeskey);
void aes_hw_encrypt(const std::uint8_t* in, std::uint8_t* out, const AES_KEY* key);
void aes_hw_decrypt(const std::uint8_t* in, std::uint8_t* out, const AES_KEY* key);
void aes_hw_ecb_encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t length,
                        const AES_KEY* key, int enc);
void aes_hw_ctr32_encrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks,
                                 const AES_KEY* key, const std::uint8_t ivec[16]);
void aes_hw_cbc_encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t length,
                        const AES_KEY* key, std::uint8_t ivec[16], int enc);
void aes_hw_xts_encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t length,
                        const AES_KEY* key1, const AES_KEY* key2, const std::uint8_t iv[16]);
void aes_hw_xts_decrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t length,
                        const AES_KEY* key1, const AES_KEY* key2, const std::uint8_t iv[16]);

// The two forms of the AES-NI encryption key expansion, for tests; aes_hw_set_encrypt_key picks
// one from capability word 1. Both take validated arguments and return Nr - 1.
unsigned aes_hw_expand_key_keygenassist(const std::uint8_t* key, int bits, AES_KEY* aeskey);
unsigned aes_hw_expand_key_shuffle(const std::uint8_t* key, int bits, AES_KEY* aeskey);

// Vector-permute AES (SSSE3).
int vpaes_set_encrypt_key(const std::uint8_t* key, int bits, AES_KEY* aeskey);
int vpaes_set_decrypt_key(const std::uint8_t* key, int bits, AES_KEY* aeskey);
void vpaes_encrypt(const std::uint8_t* in, std::uint8_t* out, const AES_KEY* key);
void vpaes_decrypt(const std::uint8_t* in, std::uint8_t* out, const AES_KEY* key);
void vpaes_cbc_encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t length,
                       const AES_KEY* key, std::uint8_t ivec[16], int enc);
void vpaes_ctr32_encrypt_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks,
                                const AES_KEY* key, const std::uint8_t ivec[16]);

TESSIL_END_NAMESPACE
