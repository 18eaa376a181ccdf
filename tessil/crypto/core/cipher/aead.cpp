// The algorithm-independent half of the AEAD interface: key length, overflow, output size and
// overlap checks in a fixed order, and zeroed outputs after any failure.
#include "tessil/crypto/core/cipher/aead.hpp"

#include <cstring>

#include "tessil/crypto/core/cipher/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {

// Ranges compared as addresses (std::less gives a total order even on unrelated pointers).
bool buffers_overlap(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len) {
  const auto ia = reinterpret_cast<std::uintptr_t>(a);
  const auto ib = reinterpret_cast<std::uintptr_t>(b);
  // The ranges are half-open, so they are disjoint when one starts at or after the end of the
  // other. With a = 100 and a_len = 16, b = 116 gives no overlap, while b = 115 shares one byte.
  // An empty range at the very start of the other counts as disjoint, which lets seal_scatter
  // accept out == out_tag when in_len is 0.
  return !(ib >= ia + a_len || ia >= ib + b_len);
}

// An output range may meet an input range only when both start at the same address.
bool buffers_alias_ok(const uint8_t* out, size_t out_len, const uint8_t* in, size_t in_len) {
  return !buffers_overlap(out, out_len, in, in_len) || out == in;
}

// Failing calls may arrive here with a null buffer or no length; memset must not be given a null
// pointer even for zero bytes.
void zero_out(uint8_t* p, size_t n) {
  if (p != nullptr && n != 0) std::memset(p, 0, n);
}

}  // namespace

int aead_check_tag_space(size_t extra_in_len, size_t tag_len, size_t max_out_tag_len) {
  // An unsigned sum that wraps is smaller than either operand. With extra_in_len = SIZE_MAX - 3
  // and tag_len = 16 the sum is 12, which would otherwise pass the room check below.
  if (extra_in_len + tag_len < tag_len) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    return 0;
  }
  if (max_out_tag_len < extra_in_len + tag_len) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_BUFFER_TOO_SMALL);
    return 0;
  }
  return 1;
}

size_t EVP_AEAD_key_length(const EVP_AEAD* aead) { return aead->key_len; }
size_t EVP_AEAD_nonce_length(const EVP_AEAD* aead) { return aead->nonce_len; }
size_t EVP_AEAD_max_overhead(const EVP_AEAD* aead) { return aead->overhead; }
size_t EVP_AEAD_max_tag_len(const EVP_AEAD* aead) { return aead->max_tag_len; }

void EVP_AEAD_CTX_zero(EVP_AEAD_CTX* ctx) { std::memset(ctx, 0, sizeof(*ctx)); }

int EVP_AEAD_CTX_init(EVP_AEAD_CTX* ctx, const EVP_AEAD* aead, const uint8_t* key, size_t key_len,
                      size_t tag_len, void* /*engine*/) {
  // This entry point has no direction to give, so a record that only offers init_with_direction is
  // refused, before the key length is looked at.
  if (aead->init == nullptr) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_NO_DIRECTION_SET);
    ctx->aead = nullptr;
    return 0;
  }
  // The direction passed here has no effect: init is non-null, and the callee prefers it over
  // init_with_direction.
  return EVP_AEAD_CTX_init_with_direction(ctx, aead, key, key_len, tag_len, evp_aead_open);
}

int EVP_AEAD_CTX_init_with_direction(EVP_AEAD_CTX* ctx, const EVP_AEAD* aead, const uint8_t* key,
                                     size_t key_len, size_t tag_len, evp_aead_direction_t dir) {
  // A null ctx->aead after this failure lets the caller run EVP_AEAD_CTX_cleanup without harm.
  if (key_len != aead->key_len) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_KEY_LENGTH);
    ctx->aead = nullptr;
    return 0;
  }
  // Set before the hook runs, so the hook sees a context that already names its record.
  ctx->aead = aead;
  const int ok = aead->init != nullptr ? aead->init(ctx, key, key_len, tag_len)
                                       : aead->init_with_direction(ctx, key, key_len, tag_len, dir);
  // Cleanup skips a context with a null record, so the record's cleanup hook will not run after a
  // failed init; an init hook has to release by itself whatever it took before failing.
  if (!ok) ctx->aead = nullptr;
  return ok;
}

// Clearing the record pointer after the hook makes a second call return at once, so the hook runs
// once per successful init.
void EVP_AEAD_CTX_cleanup(EVP_AEAD_CTX* ctx) {
  if (ctx->aead == nullptr) return;
  ctx->aead->cleanup(ctx);
  ctx->aead = nullptr;
}

void EVP_AEAD_CTX_free(EVP_AEAD_CTX* ctx) {
  if (ctx == nullptr) return;
  EVP_AEAD_CTX_cleanup(ctx);
  TESSIL_free(ctx);
}

int EVP_AEAD_CTX_seal(const EVP_AEAD_CTX* ctx, uint8_t* out, size_t* out_len, size_t max_out_len,
                      const uint8_t* nonce, size_t nonce_len, const uint8_t* in, size_t in_len,
                      const uint8_t* ad, size_t ad_len) {
  size_t tag_len;
  // Comes first because the later steps form in_len plus a tag. The record's overhead is the upper
  // bound used for the wrap test.
  if (in_len + ctx->aead->overhead < in_len) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    goto error;
  }
  // Only the ciphertext is measured here, which keeps max_out_len - in_len below from wrapping.
  // Whether the tag fits in the rest is for the method to check: with in_len = 20 and max_out_len
  // = 35 it is handed 15 bytes of tag room.
  if (max_out_len < in_len) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_BUFFER_TOO_SMALL);
    goto error;
  }
  if (!buffers_alias_ok(out, max_out_len, in, in_len)) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_OUTPUT_ALIASES_INPUT);
    goto error;
  }
  // Sealing in one buffer is seal_scatter with the tag placed straight after the ciphertext and no
  // extra input.
  if (ctx->aead->seal_scatter(ctx, out, out + in_len, &tag_len, max_out_len - in_len, nonce,
                              nonce_len, in, in_len, nullptr, 0, ad, ad_len)) {
    *out_len = in_len + tag_len;
    return 1;
  }
error:
  // Clears the whole of max_out_len, not just the part a seal would have filled. When sealing in
  // place, this wipes the plaintext too.
  zero_out(out, max_out_len);
  *out_len = 0;
  return 0;
}

int EVP_AEAD_CTX_seal_scatter(const EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag,
                              size_t* out_tag_len, size_t max_out_tag_len, const uint8_t* nonce,
                              size_t nonce_len, const uint8_t* in, size_t in_len,
                              const uint8_t* extra_in, size_t extra_in_len, const uint8_t* ad,
                              size_t ad_len) {
  // The tag buffer may never meet either data buffer, not even exactly.
  if (!buffers_alias_ok(out, in_len, in, in_len) ||
      buffers_overlap(out, in_len, out_tag, max_out_tag_len) ||
      buffers_overlap(in, in_len, out_tag, max_out_tag_len)) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_OUTPUT_ALIASES_INPUT);
    goto error;
  }
  // Refused here so that a method without support for extra input never has to look at it.
  if (!ctx->aead->seal_scatter_supports_extra_in && extra_in_len != 0) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_INVALID_OPERATION);
    goto error;
  }
  if (ctx->aead->seal_scatter(ctx, out, out_tag, out_tag_len, max_out_tag_len, nonce, nonce_len,
                              in, in_len, extra_in, extra_in_len, ad, ad_len)) {
    return 1;
  }
error:
  zero_out(out, in_len);
  zero_out(out_tag, max_out_tag_len);
  *out_tag_len = 0;
  return 0;
}

int EVP_AEAD_CTX_open(const EVP_AEAD_CTX* ctx, uint8_t* out, size_t* out_len, size_t max_out_len,
                      const uint8_t* nonce, size_t nonce_len, const uint8_t* in, size_t in_len,
                      const uint8_t* ad, size_t ad_len) {
  // Declared without initialisers ahead of the first goto, since C++ forbids a jump past an
  // initialised declaration.
  size_t tag_len, plaintext_len;
  if (!buffers_alias_ok(out, max_out_len, in, in_len)) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_OUTPUT_ALIASES_INPUT);
    goto error;
  }
  // A record with its own open takes ciphertext and tag together and sets *out_len itself; the
  // split below is for the others.
  if (ctx->aead->open != nullptr) {
    if (ctx->aead->open(ctx, out, out_len, max_out_len, nonce, nonce_len, in, in_len, ad, ad_len)) {
      return 1;
    }
    goto error;
  }
  // The length chosen at init, which may be shorter than the record's maximum. The check that
  // follows keeps in_len - tag_len from wrapping.
  tag_len = ctx->tag_len;
  if (in_len < tag_len) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    goto error;
  }
  plaintext_len = in_len - tag_len;
  if (max_out_len < plaintext_len) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_BUFFER_TOO_SMALL);
    goto error;
  }
  if (EVP_AEAD_CTX_open_gather(ctx, out, nonce, nonce_len, in, plaintext_len, in + plaintext_len,
                               tag_len, ad, ad_len)) {
    *out_len = plaintext_len;
    return 1;
  }
error:
  // open_gather has already cleared the plaintext_len bytes if it failed; this covers the rest of
  // max_out_len and the failures found before it was called.
  zero_out(out, max_out_len);
  *out_len = 0;
  return 0;
}

int EVP_AEAD_CTX_open_gather(const EVP_AEAD_CTX* ctx, uint8_t* out, const uint8_t* nonce,
                             size_t nonce_len, const uint8_t* in, size_t in_len,
                             const uint8_t* in_tag, size_t in_tag_len, const uint8_t* ad,
                             size_t ad_len) {
  if (!buffers_alias_ok(out, in_len, in, in_len)) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_OUTPUT_ALIASES_INPUT);
    goto error;
  }
  // A record may leave this hook null, in which case only the combined open can work.
  if (ctx->aead->open_gather == nullptr) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_CTRL_NOT_IMPLEMENTED);
    goto error;
  }
  if (ctx->aead->open_gather(ctx, out, nonce, nonce_len, in, in_len, in_tag, in_tag_len, ad,
                             ad_len)) {
    return 1;
  }
error:
  // A method may have written unauthenticated plaintext before it found the tag wrong.
  zero_out(out, in_len);
  return 0;
}

TESSIL_END_NAMESPACE
