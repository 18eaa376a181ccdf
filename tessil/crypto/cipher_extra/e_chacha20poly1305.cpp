// The ChaCha20-Poly1305 AEAD of RFC 8439 section 2.8: a constant record, the extra input
// encrypted in front of the tag, and on processors with SSE4.1 the stitched one-pass kernels
// instead of ChaCha20 followed by Poly1305. Both paths give the same bytes.
#include <cstring>

#include "tessil/crypto/chacha/chacha.hpp"
#include "tessil/crypto/cipher_extra/internal.hpp"
#include "tessil/crypto/core/cipher/aead.hpp"
#include "tessil/crypto/core/cipher/internal.hpp"
#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/poly1305/poly1305.hpp"

// Implements sealing and opening behind a constant method table, with the key kept in the opaque
// state of the context. The table's functions take the key and tag length from the context and
// pass them to two workers. Each worker checks lengths before it writes output, then uses either a
// kernel or ChaCha20 with calc_tag. Key stream block 0 supplies the one-time Poly1305 key and the
// data starts at block 1, so the two never share key stream. Both workers wipe their local secrets
// and scrub the stack before returning from the main path.
TESSIL_BEGIN_NAMESPACE
namespace {

struct aead_chacha20_poly1305_ctx {
  uint8_t key[32];
};
using AEAD_CHACHA_POLY_CTX = aead_chacha20_poly1305_ctx;
// The context has no allocation of its own: it is overlaid on EVP_AEAD_CTX::state and must fit
// there.
static_assert(sizeof(aead_chacha20_poly1305_ctx) <= sizeof(EVP_AEAD_CTX::state));

// 2^38 - 64 bytes or more are refused, one byte stricter than the RFC bound.
constexpr uint64_t kMaxInput = (uint64_t{1} << 38) - 64;

// At most 15 of these bytes are used at once, since padding is added only for a non-zero
// remainder.
const uint8_t padding[16] = {};

// Casts const away so that one helper serves init, which writes the key, and seal and open, which
// only read it.
aead_chacha20_poly1305_ctx* ctx_of(const EVP_AEAD_CTX* ctx) {
  return reinterpret_cast<aead_chacha20_poly1305_ctx*>(const_cast<uint8_t*>(ctx->state.opaque));
}

bool chacha20_poly1305_asm_capable() { return CRYPTO_is_SSE4_1_capable(); }

// Overwrites the stack below the caller's frame, where the kernels and ChaCha20 ran: the
// compiler's own spills of key, key stream and r live there, out of reach of the explicit wipes.
[[gnu::noinline]] void scrub_stack() {
  // The function must stay out of line: inlined, this array would belong to the caller's own frame
  // and miss the area where earlier calls ran. It reaches 4096 bytes deep.
  uint8_t area[4096];
  TESSIL_cleanse(area, sizeof(area));
  // Tells the compiler that the array's contents are used, so the writes to a local that is never
  // read cannot be dropped.
  __asm__ volatile("" : : "r"(area) : "memory");
}

int aead_chacha20_poly1305_init(EVP_AEAD_CTX* ctx, const uint8_t* key, size_t key_len,
                                size_t tag_len) {
  // Zero asks for the full 16-byte tag; 1 to 16 are taken as given and 17 is refused.
  if (tag_len == 0) tag_len = 16;
  if (tag_len > 16) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    return 0;
  }
  if (key_len != 32) return 0;  // the interface has already reported a wrong length
  std::memcpy(ctx_of(ctx)->key, key, 32);
  ctx->tag_len = static_cast<uint8_t>(tag_len);
  return 1;
}

// init allocates nothing, so there is nothing to release.
void aead_chacha20_poly1305_cleanup(EVP_AEAD_CTX*) {}

// Hashes a length as eight little-endian bytes: 300 gives 2c 01 and six zeros.
void poly1305_update_length(poly1305_state* state, uint64_t len) {
  uint8_t b[8];
  for (int i = 0; i < 8; i++) b[i] = uint8_t(len >> (8 * i));
  CRYPTO_poly1305_update(state, b, 8);
}

void calc_tag(uint8_t tag[16], const uint8_t key[32], const uint8_t nonce[12], const uint8_t* ad,
              size_t ad_len, const uint8_t* ciphertext, size_t ciphertext_len,
              const uint8_t* ciphertext_extra, size_t ciphertext_extra_len) {
  // XORing key stream into zeros yields the key stream itself, here the first 32 bytes of block 0.
  alignas(16) uint8_t poly1305_key[32] = {};
  CRYPTO_chacha_20(poly1305_key, poly1305_key, sizeof(poly1305_key), key, nonce, 0);
  alignas(64) poly1305_state state;
  CRYPTO_poly1305_init(&state, poly1305_key);
  CRYPTO_poly1305_update(&state, ad, ad_len);
  // 13 bytes get 3 zeros. The test is needed because an exact multiple would otherwise gain a full
  // block of 16 and change the tag.
  if (ad_len % 16 != 0) CRYPTO_poly1305_update(&state, padding, 16 - ad_len % 16);
  CRYPTO_poly1305_update(&state, ciphertext, ciphertext_len);
  CRYPTO_poly1305_update(&state, ciphertext_extra, ciphertext_extra_len);
  // The two ciphertext pieces count as one string, so padding follows the second and depends on
  // the sum: 20 + 5 bytes get 7 zeros.
  const uint64_t ciphertext_total = uint64_t{ciphertext_len} + ciphertext_extra_len;
  if (ciphertext_total % 16 != 0) {
    CRYPTO_poly1305_update(&state, padding, 16 - ciphertext_total % 16);
  }
  poly1305_update_length(&state, ad_len);
  poly1305_update_length(&state, ciphertext_total);
  CRYPTO_poly1305_finish(&state, tag);
  TESSIL_cleanse(poly1305_key, sizeof(poly1305_key));
  TESSIL_cleanse(&state, sizeof(state));
}

int chacha20_poly1305_seal_scatter(const uint8_t* key, uint8_t* out, uint8_t* out_tag,
                                   size_t* out_tag_len, size_t max_out_tag_len,
                                   const uint8_t* nonce, size_t nonce_len, const uint8_t* in,
                                   size_t in_len, const uint8_t* extra_in, size_t extra_in_len,
                                   const uint8_t* ad, size_t ad_len, size_t tag_len) {
  // out_tag receives the encrypted extra input as well as the tag, so both must fit.
  if (!aead_check_tag_space(extra_in_len, tag_len, max_out_tag_len)) return 0;
  if (nonce_len != 12) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  // The data starts at counter 1, which leaves 2^32 - 1 blocks of 64 bytes before the counter
  // wraps, that is 2^38 - 64 bytes.
  if (in_len >= kMaxInput) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    return 0;
  }
  // The extra input continues the key stream right after the plaintext.
  if (extra_in_len != 0) {
    alignas(16) uint8_t block[64];
    // For in_len 130 the plaintext used blocks 1 and 2 and two bytes of block 3, so this starts at
    // counter 3, offset 2. Later blocks start at offset 0.
    uint32_t counter = static_cast<uint32_t>(1 + in_len / 64);
    size_t offset = in_len % 64;
    for (size_t done = 0; done < extra_in_len; counter++, offset = 0) {
      // Needed on each pass: key stream XORed over the previous block's would give a mixture of
      // the two.
      std::memset(block, 0, sizeof(block));
      CRYPTO_chacha_20(block, block, sizeof(block), key, nonce, counter);
      for (; offset < 64 && done < extra_in_len; offset++, done++) {
        out_tag[done] = extra_in[done] ^ block[offset];
      }
    }
    TESSIL_cleanse(block, sizeof(block));
  }
  alignas(16) uint8_t tag[16];
  if (chacha20_poly1305_asm_capable()) {
    chacha20_poly1305_seal_data data;
    std::memcpy(data.in.key, key, 32);
    data.in.counter = 0;
    std::memcpy(data.in.nonce, nonce, 12);
    // The kernel hashes these bytes as ciphertext, so the loop above must have encrypted them
    // before this call.
    data.in.extra_ciphertext = out_tag;
    data.in.extra_ciphertext_len = extra_in_len;
    chacha20_poly1305_seal(out, in, in_len, ad, ad_len, &data);
    // The tag is taken out before the record, which also held the key, is wiped.
    std::memcpy(tag, data.out.tag, 16);
    TESSIL_cleanse(&data, sizeof(data));
  } else {
    CRYPTO_chacha_20(out, in, in_len, key, nonce, 1);
    // Hashes out, so it has to follow the encryption.
    calc_tag(tag, key, nonce, ad, ad_len, out, in_len, out_tag, extra_in_len);
  }
  // A shortened tag is the leading tag_len bytes of the full one.
  std::memcpy(out_tag + extra_in_len, tag, tag_len);
  *out_tag_len = extra_in_len + tag_len;
  TESSIL_cleanse(tag, sizeof(tag));
  scrub_stack();
  return 1;
}

int chacha20_poly1305_open_gather(const uint8_t* key, uint8_t* out, const uint8_t* nonce,
                                  size_t nonce_len, const uint8_t* in, size_t in_len,
                                  const uint8_t* in_tag, size_t in_tag_len, const uint8_t* ad,
                                  size_t ad_len, size_t tag_len) {
  if (nonce_len != 12) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  // The tag must have exactly the length fixed at init: a longer one is refused even if its
  // leading bytes match. This also bounds the comparison below.
  if (in_tag_len != tag_len) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  if (in_len >= kMaxInput) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_TOO_LARGE);
    return 0;
  }
  alignas(16) uint8_t tag[16];
  if (chacha20_poly1305_asm_capable()) {
    chacha20_poly1305_open_data data;
    std::memcpy(data.in.key, key, 32);
    data.in.counter = 0;
    std::memcpy(data.in.nonce, nonce, 12);
    chacha20_poly1305_open(out, in, in_len, ad, ad_len, &data);
    std::memcpy(tag, data.out.tag, 16);
    TESSIL_cleanse(&data, sizeof(data));
  } else {
    // The tag first: an in-place open overwrites the ciphertext.
    calc_tag(tag, key, nonce, ad, ad_len, in, in_len, nullptr, 0);
    CRYPTO_chacha_20(out, in, in_len, key, nonce, 1);
  }
  // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not show
  // how much of a forged tag was right.
  const bool ok = CRYPTO_memcmp(tag, in_tag, tag_len) == 0;
  TESSIL_cleanse(tag, sizeof(tag));
  scrub_stack();
  // out has been written by now, so a return of 0 means the caller must discard its contents.
  if (!ok) {
    TESSIL_PUT_ERROR(CIPHER, CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  return 1;
}

int aead_chacha20_poly1305_seal_scatter(const EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag,
                                        size_t* out_tag_len, size_t max_out_tag_len,
                                        const uint8_t* nonce, size_t nonce_len, const uint8_t* in,
                                        size_t in_len, const uint8_t* extra_in,
                                        size_t extra_in_len, const uint8_t* ad, size_t ad_len) {
  return chacha20_poly1305_seal_scatter(ctx_of(ctx)->key, out, out_tag, out_tag_len,
                                        max_out_tag_len, nonce, nonce_len, in, in_len, extra_in,
                                        extra_in_len, ad, ad_len, ctx->tag_len);
}

int aead_chacha20_poly1305_open_gather(const EVP_AEAD_CTX* ctx, uint8_t* out, const uint8_t* nonce,
                                       size_t nonce_len, const uint8_t* in, size_t in_len,
                                       const uint8_t* in_tag, size_t in_tag_len, const uint8_t* ad,
                                       size_t ad_len) {
  return chacha20_poly1305_open_gather(ctx_of(ctx)->key, out, nonce, nonce_len, in, in_len, in_tag,
                                       in_tag_len, ad, ad_len, ctx->tag_len);
}

// The initialisers are positional and must follow the field order of EVP_AEAD. init_with_direction
// is null because one key state serves both directions; open is null and opening goes through
// open_gather.
constexpr EVP_AEAD aead_chacha20_poly1305 = {
    32,  // key_len
    12,  // nonce_len
    16,  // overhead
    16,  // max_tag_len
    5,   // aead_id
    1,   // seal_scatter_supports_extra_in
    aead_chacha20_poly1305_init,
    nullptr,  // init_with_direction
    aead_chacha20_poly1305_cleanup,
    nullptr,  // open
    aead_chacha20_poly1305_seal_scatter,
    aead_chacha20_poly1305_open_gather,
    nullptr,  // get_iv
    nullptr,  // tag_len
    nullptr,  // serialize_state
    nullptr,  // deserialize_state
};

}  // namespace

// The table has static storage, so the pointer stays valid and is not freed.
const EVP_AEAD* EVP_aead_chacha20_poly1305() { return &aead_chacha20_poly1305; }

TESSIL_END_NAMESPACE
