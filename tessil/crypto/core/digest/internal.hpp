#pragma once
// Pieces of the digest interface shared with the HMAC signing path.

#include "tessil/crypto/core/digest/digest.hpp"

TESSIL_BEGIN_NAMESPACE

// True for an HMAC signing context: flags exactly EVP_MD_CTX_HMAC and a key context attached.
inline bool used_for_hmac(const EVP_MD_CTX* ctx) {
  return ctx->flags == EVP_MD_CTX_HMAC && ctx->pctx != nullptr;
}

// The digest-table finish methods of MD4 and MD5.
void md4_final(EVP_MD_CTX* ctx, uint8_t* out);
void md5_final(EVP_MD_CTX* ctx, uint8_t* out);

TESSIL_END_NAMESPACE
