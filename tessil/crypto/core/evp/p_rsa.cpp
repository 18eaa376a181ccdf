// The RSA and RSA-PSS key types' key contexts: padding, digests, salt length, OAEP label and
// generation settings as control commands and text options, and the sign, verify,
// verify-recover, encrypt, decrypt and key-generation operations over the RSA code.

#include <climits>
#include <cstdlib>
#include <cstring>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/core/rsa/rsa.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/method_table.hpp"
#include "tessil/crypto/thread.hpp"

// Holds one settings block per key context and hands it to the RSA primitives when the context
// signs, verifies, encrypts, decrypts or generates a key. Init attaches the block, controls change
// it, operations read it and cleanup frees it. Text options and the public setters end in the same
// control function, so the compatibility checks sit in one place. Order matters: the operation
// must be set before PSS or OAEP is chosen, and the padding before the salt length, label, OAEP
// digest or MGF1 digest. An RSA-PSS key's parameters preload the block when signing or verifying
// starts and then limit the controls.
TESSIL_BEGIN_NAMESPACE

namespace {

struct rsa_pkey_ctx_st {
  int nbits;         // key size for generation
  BIGNUM* pub_exp;   // owned; null means 65537, filled in at generation
  int pad_mode;      // RSA_*_PADDING
  // Null makes sign, verify and verify-recover work on the padded payload itself instead of on a
  // digest.
  const EVP_MD* md;  // the signature digest, or the OAEP digest
  const EVP_MD* mgf1md;  // null means md
  int saltlen;           // RSA_PSS_SALTLEN_* or an exact length
  // In an RSA-PSS context a value other than -1 also freezes both digests, because the control
  // function uses this field as its restricted flag.
  int min_saltlen;       // the key's PSS restriction, or -1 for none
  uint8_t* tbuf;         // EVP_PKEY_size bytes of scratch, made on first use
  // Owned: freed when a new label replaces it and in cleanup. Null with length 0 stands for no
  // label.
  uint8_t* oaep_label;
  size_t oaep_labellen;
};
using RSA_PKEY_CTX = rsa_pkey_ctx_st;

constexpr int kDefaultKeyBits = 2048;
// Lowest size the key-size control accepts: 255 is refused, 256 is stored.
constexpr int kMinKeyBits = 256;
// Negative, so that a key whose parameters name a salt of 0 bytes still counts as restricted.
constexpr int kNoRestriction = -1;

// Operation sets of the controls.
constexpr int kSignOrVerify = EVP_PKEY_OP_SIGN | EVP_PKEY_OP_VERIFY;
constexpr int kEncryptOrDecrypt = EVP_PKEY_OP_ENCRYPT | EVP_PKEY_OP_DECRYPT;
// Mask of the MGF1 text option, which serves PSS signatures and OAEP alike; a key-generation
// context is refused.
constexpr int kAllButKeygen = EVP_PKEY_OP_TYPE_SIG | kEncryptOrDecrypt;

// The digest the recovered DigestInfo is checked against when only its length matters.
constexpr uint8_t kDummyHash[EVP_MAX_MD_SIZE] = {};

RSA_PKEY_CTX* rsa_data(const EVP_PKEY_CTX* ctx) { return static_cast<RSA_PKEY_CTX*>(ctx->data); }
RSA* rsa_of(const EVP_PKEY_CTX* ctx) { return ctx->pkey->pkey.rsa; }
// Judged by the method table and not by the key, so it also answers for a generation context that
// has no key yet.
bool is_pss_type(const EVP_PKEY_CTX* ctx) { return ctx->pmeth->pkey_id == EVP_PKEY_RSA_PSS; }

// Zeroed memory already gives null pointers and an empty label, so just the settings with another
// default are written. The block is attached last; a failed allocation leaves ctx->data as it was.
int pkey_rsa_init(EVP_PKEY_CTX* ctx) {
  auto* rctx = static_cast<RSA_PKEY_CTX*>(TESSIL_zalloc(sizeof(RSA_PKEY_CTX)));
  if (rctx == nullptr) {
    return 0;
  }
  rctx->nbits = kDefaultKeyBits;
  rctx->pad_mode = is_pss_type(ctx) ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING;
  // Signing then takes the largest salt that fits, and verification recovers the length from the
  // block.
  rctx->saltlen = RSA_PSS_SALTLEN_AUTO;
  rctx->min_saltlen = kNoRestriction;
  ctx->data = rctx;
  return 1;
}

// Clears the pointer after freeing, so a second call returns early. The copy function also uses it
// to undo a half-made copy.
void pkey_rsa_cleanup(EVP_PKEY_CTX* ctx) {
  RSA_PKEY_CTX* rctx = rsa_data(ctx);
  if (rctx == nullptr) {
    return;
  }
  BN_free(rctx->pub_exp);
  TESSIL_free(rctx->tbuf);
  TESSIL_free(rctx->oaep_label);
  TESSIL_free(rctx);
  ctx->data = nullptr;
}

// The copy keeps the settings but not the key's PSS restriction, nor the scratch buffer. A
// failed copy releases what it made (the framework then skips the cleanup).
int pkey_rsa_copy(EVP_PKEY_CTX* dst, EVP_PKEY_CTX* src) {
  if (!pkey_rsa_init(dst)) {
    return 0;
  }
  const RSA_PKEY_CTX* from = rsa_data(src);
  RSA_PKEY_CTX* to = rsa_data(dst);
  to->nbits = from->nbits;
  to->pad_mode = from->pad_mode;
  // Digest tables are not owned, so their pointers are shared. The exponent and the label below
  // are owned and need real copies, or both cleanups would free the same memory.
  to->md = from->md;
  to->mgf1md = from->mgf1md;
  to->saltlen = from->saltlen;
  bool ok = true;
  if (from->pub_exp != nullptr) {
    to->pub_exp = BN_dup(from->pub_exp);
    ok = to->pub_exp != nullptr;
  }
  // An empty label needs no copy.
  if (ok && from->oaep_labellen != 0) {
    to->oaep_label = static_cast<uint8_t*>(TESSIL_memdup(from->oaep_label, from->oaep_labellen));
    ok = to->oaep_label != nullptr;
    to->oaep_labellen = ok ? from->oaep_labellen : 0;
  }
  if (!ok) {
    pkey_rsa_cleanup(dst);
    return 0;
  }
  return 1;
}

// The scratch buffer, made before any operation writes to it.
int setup_tbuf(RSA_PKEY_CTX* rctx, const EVP_PKEY_CTX* ctx) {
  // A buffer from an earlier operation is reused as it is, which relies on the context keeping the
  // same key.
  if (rctx->tbuf != nullptr) {
    return 1;
  }
  rctx->tbuf = static_cast<uint8_t*>(TESSIL_malloc(EVP_PKEY_size(ctx->pkey)));
  return rctx->tbuf != nullptr;
}

// The opening of every operation that writes a block of the key's size: a null output asks
// for that size (answered with 1) and a smaller room is refused (0); otherwise `op` runs with
// the context's data, its key and the size.
template <typename Op>
int write_block(EVP_PKEY_CTX* ctx, const uint8_t* out, size_t* out_len, Op op) {
  const size_t key_len = EVP_PKEY_size(ctx->pkey);
  if (out == nullptr) {
    *out_len = key_len;
    return 1;
  }
  // The room is measured against the key size even if the result will be shorter: with a 2048-bit
  // key, decrypting a 5-byte message still needs 256 bytes.
  if (*out_len < key_len) {
    TESSIL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  return op(rsa_data(ctx), rsa_of(ctx), key_len);
}

// An RSA-PSS key's parameters restrict its contexts: the digests are fixed and the salt may not
// be shorter.
int pkey_pss_init(EVP_PKEY_CTX* ctx) {
  if (!is_pss_type(ctx) || ctx->pkey == nullptr) {
    return 0;
  }
  const RSA* rsa = rsa_of(ctx);
  // A key without parameters restricts nothing, and the context keeps the defaults from init.
  if (rsa == nullptr || rsa->pss == nullptr) {
    return 1;
  }
  const EVP_MD* md = nullptr;
  const EVP_MD* mgf1md = nullptr;
  int saltlen = 0;
  if (!RSASSA_PSS_PARAMS_get(rsa->pss, &md, &mgf1md, &saltlen)) {
    return 0;
  }
  // The largest salt the key's size leaves room for.
  long max_saltlen = static_cast<long>(RSA_size(rsa)) - static_cast<long>(EVP_MD_size(md)) - 2;
  // With 8n+1 modulus bits the PSS block is one byte shorter than the modulus. For SHA-256, 2048
  // bits give 256 - 32 - 2 = 222, while 2049 bits give 257 - 32 - 2 = 223, lowered to 222.
  if ((RSA_bits(rsa) & 0x7) == 1) {
    max_saltlen--;
  }
  // The limit is signed because it can fall below zero: a 512-bit key with SHA-512 gives 64 - 64 -
  // 2 = -2, and then even a salt of 0 is refused.
  if (saltlen > max_saltlen) {
    TESSIL_PUT_ERROR(EVP, EVP_R_PSS_SALTLEN_TOO_LARGE_FOR_KEY);
    return 0;
  }
  RSA_PKEY_CTX* rctx = rsa_data(ctx);
  rctx->md = md;
  rctx->mgf1md = mgf1md;
  rctx->saltlen = saltlen;
  // This switches the control function to its restricted checks. It is a floor, so a longer salt
  // can still be set.
  rctx->min_saltlen = saltlen;
  return 1;
}

int pkey_rsa_sign(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* siglen, const uint8_t* tbs,
                  size_t tbslen) {
  return write_block(ctx, sig, siglen, [&](RSA_PKEY_CTX* rctx, RSA* rsa, size_t) -> int {
    // On entry *siglen is the caller's room, already checked by write_block; on success it becomes
    // the signature's length.
    if (rctx->md == nullptr) {
      return RSA_sign_raw(rsa, siglen, sig, *siglen, tbs, tbslen, rctx->pad_mode);
    }
    switch (rctx->pad_mode) {
      case RSA_PKCS1_PADDING: {
        // RSA_sign reports its length as an unsigned, so it goes through a local, and *siglen
        // stays untouched when signing fails.
        unsigned out_len = 0;
        if (!RSA_sign(EVP_MD_type(rctx->md), tbs, tbslen, sig, &out_len, rsa)) {
          return 0;
        }
        *siglen = out_len;
        return 1;
      }
      case RSA_PKCS1_PSS_PADDING:
        return RSA_sign_pss_mgf1(rsa, siglen, sig, *siglen, tbs, tbslen, rctx->md, rctx->mgf1md,
                                 rctx->saltlen);
      // Reached when a digest meets OAEP, for example after the padding was set under another
      // operation. The answer is 0 with nothing queued here.
      default:
        return 0;
    }
  });
}

int pkey_rsa_verify(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t siglen, const uint8_t* tbs,
                    size_t tbslen) {
  RSA_PKEY_CTX* rctx = rsa_data(ctx);
  RSA* rsa = rsa_of(ctx);
  if (rctx->md != nullptr) {
    switch (rctx->pad_mode) {
      case RSA_PKCS1_PADDING:
        return RSA_verify(EVP_MD_type(rctx->md), tbs, tbslen, sig, siglen, rsa);
      case RSA_PKCS1_PSS_PADDING:
        return RSA_verify_pss_mgf1(rsa, tbs, tbslen, rctx->md, rctx->mgf1md, rctx->saltlen, sig,
                                   siglen);
      default:
        return 0;
    }
  }
  // Without a digest the signature is opened into the scratch buffer and the whole payload has to
  // equal the caller's bytes.
  const size_t key_len = EVP_PKEY_size(ctx->pkey);
  size_t len = 0;
  if (!setup_tbuf(rctx, ctx) ||
      !RSA_verify_raw(rsa, &len, rctx->tbuf, key_len, sig, siglen, rctx->pad_mode)) {
    return 0;
  }
  // The length test comes first, so the comparison stays inside both buffers.
  return len == tbslen && CRYPTO_memcmp(tbs, rctx->tbuf, len) == 0;
}

int pkey_rsa_verify_recover(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* out_len, const uint8_t* sig,
                            size_t sig_len) {
  return write_block(ctx, out, out_len, [&](RSA_PKEY_CTX* rctx, RSA* rsa, size_t key_len) -> int {
    if (rctx->md == nullptr) {
      return RSA_verify_raw(rsa, out_len, out, *out_len, sig, sig_len, rctx->pad_mode);
    }
    // A digest can be recovered just from the DigestInfo that a PKCS#1 v1.5 signature carries.
    if (rctx->pad_mode != RSA_PKCS1_PADDING) {
      return 0;
    }
    // The DigestInfo of a digest of this type; only its prefix is compared, then the digest
    // itself is handed out.
    const size_t hash_len = EVP_MD_size(rctx->md);
    uint8_t* asn1_prefix = nullptr;
    size_t asn1_prefix_len = 0;
    int is_alloced = 0;
    // Builds a model DigestInfo around a placeholder hash to learn the expected length and prefix.
    // is_alloced says whether the result must be freed below.
    if (!RSA_add_pkcs1_prefix(&asn1_prefix, &asn1_prefix_len, &is_alloced,
                              EVP_MD_type(rctx->md), kDummyHash, hash_len)) {
      return 0;
    }
    int ret = 0;
    size_t rslen = 0;
    // For SHA-256 the model has 19 + 32 = 51 bytes: the recovered length must be 51, the first 19
    // bytes must match and the last 32 are copied out. A failure falls through to the release of
    // the model instead of returning here.
    if (setup_tbuf(rctx, ctx) &&
        RSA_verify_raw(rsa, &rslen, rctx->tbuf, key_len, sig, sig_len, RSA_PKCS1_PADDING) &&
        rslen == asn1_prefix_len &&
        CRYPTO_memcmp(rctx->tbuf, asn1_prefix, asn1_prefix_len - hash_len) == 0) {
      tessil_memcpy(out, rctx->tbuf + rslen - hash_len, hash_len);
      *out_len = hash_len;
      ret = 1;
    }
    if (is_alloced) {
      TESSIL_free(asn1_prefix);
    }
    return ret;
  });
}

int pkey_rsa_encrypt(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* outlen, const uint8_t* in,
                     size_t inlen) {
  return write_block(ctx, out, outlen, [&](RSA_PKEY_CTX* rctx, RSA* rsa, size_t key_len) -> int {
    // RSA_encrypt takes no digests or label, so the OAEP block is built here at full key size and
    // then encrypted with no further padding.
    if (rctx->pad_mode == RSA_PKCS1_OAEP_PADDING) {
      return setup_tbuf(rctx, ctx) &&
             RSA_padding_add_PKCS1_OAEP_mgf1(rctx->tbuf, key_len, in, inlen, rctx->oaep_label,
                                             rctx->oaep_labellen, rctx->md, rctx->mgf1md) &&
             RSA_encrypt(rsa, outlen, out, *outlen, rctx->tbuf, key_len, RSA_NO_PADDING);
    }
    return RSA_encrypt(rsa, outlen, out, *outlen, in, inlen, rctx->pad_mode);
  });
}

int pkey_rsa_decrypt(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* outlen, const uint8_t* in,
                     size_t inlen) {
  return write_block(ctx, out, outlen, [&](RSA_PKEY_CTX* rctx, RSA* rsa, size_t key_len) -> int {
    // The reverse of encryption: the raw block lands in the scratch buffer, and the OAEP check
    // writes the message to `out`, whose room write_block has already compared with key_len.
    if (rctx->pad_mode == RSA_PKCS1_OAEP_PADDING) {
      size_t len = 0;
      return setup_tbuf(rctx, ctx) &&
             RSA_decrypt(rsa, &len, rctx->tbuf, key_len, in, inlen, RSA_NO_PADDING) &&
             RSA_padding_check_PKCS1_OAEP_mgf1(out, outlen, key_len, rctx->tbuf, len,
                                               rctx->oaep_label, rctx->oaep_labellen, rctx->md,
                                               rctx->mgf1md);
    }
    return RSA_decrypt(rsa, outlen, out, key_len, in, inlen, rctx->pad_mode);
  });
}

int is_known_padding(int padding) {
  switch (padding) {
    case RSA_PKCS1_PADDING:
    case RSA_NO_PADDING:
    case RSA_PKCS1_OAEP_PADDING:
    case RSA_PKCS1_PSS_PADDING:
      return 1;
    default:
      return 0;
  }
}

// No digest goes with no padding.
int check_padding_md(const EVP_MD* md, int padding) {
  // Asked both when a digest is set and when a padding is set, so the pair is refused whichever
  // control comes first. A null digest passes.
  if (md != nullptr && padding == RSA_NO_PADDING) {
    TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_PADDING_MODE_FOR_DIGEST);
    return 0;
  }
  return 1;
}

// Null matches nothing, not even null, so clearing the digest of a restricted context is refused.
bool same_digest(const EVP_MD* a, const EVP_MD* b) {
  return a != nullptr && b != nullptr && EVP_MD_type(a) == EVP_MD_type(b);
}

int set_padding(EVP_PKEY_CTX* ctx, RSA_PKEY_CTX* rctx, int padding) {
  if (!is_known_padding(padding) || !check_padding_md(rctx->md, padding)) {
    if (!is_known_padding(padding)) {
      TESSIL_PUT_ERROR(EVP, EVP_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE);
    }
    return 0;
  }
  // PSS needs a signing or verifying context of either key type. OAEP needs the plain RSA type and
  // encryption or decryption. PKCS#1 v1.5 and no padding are closed to RSA-PSS but not tied to an
  // operation.
  const bool pss = is_pss_type(ctx);
  bool allowed = true;
  if (padding == RSA_PKCS1_PSS_PADDING) {
    allowed = (ctx->operation & kSignOrVerify) != 0;
  } else if (padding == RSA_PKCS1_OAEP_PADDING) {
    allowed = !pss && (ctx->operation & kEncryptOrDecrypt) != 0;
  } else {
    allowed = !pss;
  }
  if (!allowed) {
    TESSIL_PUT_ERROR(EVP, EVP_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE);
    return 0;
  }
  // An earlier digest is kept. The SHA-1 filled in here counts like one set by the caller, so a
  // later change to no padding is refused while it stands.
  if ((padding == RSA_PKCS1_PSS_PADDING || padding == RSA_PKCS1_OAEP_PADDING) &&
      rctx->md == nullptr) {
    rctx->md = EVP_sha1();
  }
  rctx->pad_mode = padding;
  return 1;
}

int pkey_rsa_ctrl(EVP_PKEY_CTX* ctx, int type, int p1, void* p2) {
  RSA_PKEY_CTX* rctx = rsa_data(ctx);
  // Becomes true once pkey_pss_init has read the key's parameters.
  const bool restricted = is_pss_type(ctx) && rctx->min_saltlen != kNoRestriction;
  switch (type) {
    case EVP_PKEY_CTRL_MD: {
      const auto* md = static_cast<const EVP_MD*>(p2);
      if (!check_padding_md(md, rctx->pad_mode)) {
        return 0;
      }
      if (restricted && !same_digest(rctx->md, md)) {
        TESSIL_PUT_ERROR(EVP, EVP_R_DIGEST_DOES_NOT_MATCH);
        return 0;
      }
      rctx->md = md;
      return 1;
    }
    case EVP_PKEY_CTRL_GET_MD:
      *static_cast<const EVP_MD**>(p2) = rctx->md;
      return 1;
    case EVP_PKEY_CTRL_RSA_PADDING:
      return set_padding(ctx, rctx, p1);
    case EVP_PKEY_CTRL_GET_RSA_PADDING:
      *static_cast<int*>(p2) = rctx->pad_mode;
      return 1;
    case EVP_PKEY_CTRL_RSA_PSS_SALTLEN:
    case EVP_PKEY_CTRL_GET_RSA_PSS_SALTLEN:
      if (rctx->pad_mode != RSA_PKCS1_PSS_PADDING) {
        TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_PSS_SALTLEN);
        return 0;
      }
      if (type == EVP_PKEY_CTRL_GET_RSA_PSS_SALTLEN) {
        *static_cast<int*>(p2) = rctx->saltlen;
        return 1;
      }
      // -1 and -2 are the special lengths and pass; -3 is refused without a queued error.
      if (p1 < RSA_PSS_SALTLEN_AUTO) {
        return 0;
      }
      // -1 is measured by the digest it stands for: with SHA-256 and a minimum of 40, 32 < 40 and
      // the command fails.
      if (restricted &&
          ((p1 == RSA_PSS_SALTLEN_DIGEST &&
            static_cast<long>(EVP_MD_size(rctx->md)) < rctx->min_saltlen) ||
           (p1 >= 0 && p1 < rctx->min_saltlen))) {
        TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_PSS_SALTLEN);
        return 0;
      }
      rctx->saltlen = p1;
      return 1;
    case EVP_PKEY_CTRL_RSA_KEYGEN_BITS:
      if (p1 < kMinKeyBits) {
        TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_KEYBITS);
        return 0;
      }
      rctx->nbits = p1;
      return 1;
    case EVP_PKEY_CTRL_RSA_KEYGEN_PUBEXP:
      if (p2 == nullptr) {
        return 0;
      }
      // The context takes the exponent over and releases the one it replaces. After a failure the
      // caller still owns it.
      BN_free(rctx->pub_exp);
      rctx->pub_exp = static_cast<BIGNUM*>(p2);
      return 1;
    case EVP_PKEY_CTRL_RSA_OAEP_MD:
    case EVP_PKEY_CTRL_GET_RSA_OAEP_MD:
      if (rctx->pad_mode != RSA_PKCS1_OAEP_PADDING) {
        TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_PADDING_MODE_FOR_DIGEST);
        return 0;
      }
      if (type == EVP_PKEY_CTRL_GET_RSA_OAEP_MD) {
        *static_cast<const EVP_MD**>(p2) = rctx->md;
      } else {
        rctx->md = static_cast<const EVP_MD*>(p2);
      }
      return 1;
    case EVP_PKEY_CTRL_RSA_MGF1_MD:
    case EVP_PKEY_CTRL_GET_RSA_MGF1_MD:
      if (rctx->pad_mode != RSA_PKCS1_PSS_PADDING && rctx->pad_mode != RSA_PKCS1_OAEP_PADDING) {
        TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_MGF1_MD);
        return 0;
      }
      if (type == EVP_PKEY_CTRL_GET_RSA_MGF1_MD) {
        *static_cast<const EVP_MD**>(p2) = rctx->mgf1md != nullptr ? rctx->mgf1md : rctx->md;
        return 1;
      }
      if (restricted && !same_digest(rctx->mgf1md, static_cast<const EVP_MD*>(p2))) {
        TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_MGF1_MD);
        return 0;
      }
      rctx->mgf1md = static_cast<const EVP_MD*>(p2);
      return 1;
    case EVP_PKEY_CTRL_RSA_OAEP_LABEL: {
      if (rctx->pad_mode != RSA_PKCS1_OAEP_PADDING) {
        TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_PADDING_MODE_FOR_DIGEST);
        return 0;
      }
      const auto* label = static_cast<const RSA_OAEP_LABEL_PARAMS*>(p2);
      // The new label belongs to the context from here on, so it must come from the allocator that
      // TESSIL_free serves.
      TESSIL_free(rctx->oaep_label);
      rctx->oaep_label = label->data;
      rctx->oaep_labellen = label->len;
      return 1;
    }
    case EVP_PKEY_CTRL_GET_RSA_OAEP_LABEL:
      if (rctx->pad_mode != RSA_PKCS1_OAEP_PADDING) {
        TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_PADDING_MODE_FOR_DIGEST);
        return 0;
      }
      // Hands out a view of the context's own buffer, which ends when the label is replaced or the
      // context is freed.
      CBS_init(static_cast<CBS*>(p2), rctx->oaep_label, rctx->oaep_labellen);
      return 1;
    default:
      TESSIL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
      return 0;
  }
}

// A decimal number of `text` between min and INT_MAX, or -1.
long parse_decimal(const char* text, long min) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // -1 can mark failure because both callers pass a min of 0 or more. The INT_MAX bound keeps
  // their casts to int exact. Text such as "abc" leaves end at text.
  if (end == text || value < min || value > INT_MAX) {
    return -1;
  }
  return value;
}

// Answers -2 for an unknown option, padding name or unreadable number, and 0 when the value was
// understood but refused. Malformed hex in a label also gives 0.
int pkey_rsa_ctrl_str(EVP_PKEY_CTX* ctx, const char* type, const char* value) {
  if (value == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NO_VALUE_GIVEN);
    return 0;
  }
  if (std::strcmp(type, "rsa_padding_mode") == 0) {
    int padding;
    if (std::strcmp(value, "pkcs1") == 0) {
      padding = RSA_PKCS1_PADDING;
    } else if (std::strcmp(value, "none") == 0) {
      padding = RSA_NO_PADDING;
    } else if (std::strcmp(value, "oeap") == 0 || std::strcmp(value, "oaep") == 0) {
      // Both spellings select OAEP.
      padding = RSA_PKCS1_OAEP_PADDING;
    } else if (std::strcmp(value, "pss") == 0) {
      padding = RSA_PKCS1_PSS_PADDING;
    } else {
      TESSIL_PUT_ERROR(EVP, EVP_R_UNKNOWN_PADDING_MODE);
      return -2;
    }
    return EVP_PKEY_CTX_set_rsa_padding(ctx, padding);
  }
  if (std::strcmp(type, "rsa_pss_saltlen") == 0) {
    long saltlen;
    // Negative numbers are refused as text, so this word is the way to reach -1.
    if (std::strcmp(value, "digest") == 0) {
      saltlen = RSA_PSS_SALTLEN_DIGEST;
    } else {
      saltlen = parse_decimal(value, 0);
      if (saltlen < 0) {
        TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_NUMBER);
        return -2;
      }
    }
    return EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, static_cast<int>(saltlen));
  }
  if (std::strcmp(type, "rsa_keygen_bits") == 0) {
    const long bits = parse_decimal(value, 1);
    if (bits < 0) {
      TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_NUMBER);
      return -2;
    }
    return EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(bits));
  }
  if (std::strcmp(type, "rsa_keygen_pubexp") == 0) {
    BIGNUM* e = nullptr;
    if (!BN_asc2bn(&e, value)) {
      return -2;
    }
    const int ret = EVP_PKEY_CTX_set_rsa_keygen_pubexp(ctx, e);
    // The setter takes the exponent just on success, so a refused one is freed here. The label
    // option below follows the same rule.
    if (ret <= 0) {
      BN_free(e);
    }
    return ret;
  }
  if (std::strcmp(type, "rsa_mgf1_md") == 0) {
    return EVP_PKEY_CTX_md(ctx, kAllButKeygen, EVP_PKEY_CTRL_RSA_MGF1_MD, value);
  }
  if (std::strcmp(type, "rsa_oaep_md") == 0) {
    return EVP_PKEY_CTX_md(ctx, kEncryptOrDecrypt, EVP_PKEY_CTRL_RSA_OAEP_MD, value);
  }
  if (std::strcmp(type, "rsa_oaep_label") == 0) {
    size_t len = 0;
    uint8_t* label = TESSIL_hexstr2buf(value, &len);
    if (label == nullptr) {
      return 0;
    }
    const int ret = EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, label, len);
    if (ret <= 0) {
      TESSIL_free(label);
    }
    return ret;
  }
  return -2;
}

int pkey_rsa_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  RSA_PKEY_CTX* rctx = rsa_data(ctx);
  // The default is stored in the context and serves later generations too. The FIPS generator is
  // not given an exponent, so none is made for it.
  if (!is_fips_build() && rctx->pub_exp == nullptr) {
    rctx->pub_exp = BN_new();
    if (rctx->pub_exp == nullptr || !BN_set_word(rctx->pub_exp, RSA_F4)) {
      BN_free(rctx->pub_exp);
      // Reset so that cleanup does not free the same number again.
      rctx->pub_exp = nullptr;
      return 0;
    }
  }
  RSA* rsa = RSA_new();
  if (rsa == nullptr) {
    return 0;
  }
  // Both locals are declared before the first goto, since C++ forbids jumping past an initialised
  // declaration.
  BN_GENCB* cb = nullptr;
  int ret = 0;
  if (ctx->pkey_gencb != nullptr) {
    cb = BN_GENCB_new();
    if (cb == nullptr) {
      goto err;
    }
    evp_pkey_set_cb_translate(cb, ctx);
  }
  if (is_fips_build() ? !RSA_generate_key_fips(rsa, rctx->nbits, cb)
                      : !RSA_generate_key_ex(rsa, rctx->nbits, rctx->pub_exp, cb)) {
    goto err;
  }
  if (is_pss_type(ctx)) {
    ret = RSASSA_PSS_PARAMS_create(rctx->md, rctx->mgf1md, rctx->saltlen, &rsa->pss) &&
          EVP_PKEY_assign(pkey, EVP_PKEY_RSA_PSS, rsa);
  } else {
    ret = EVP_PKEY_assign_RSA(pkey, rsa);
  }
err:
  BN_GENCB_free(cb);
  // A successful assign has handed the RSA object to pkey; otherwise it is still owned here.
  if (!ret) {
    RSA_free(rsa);
  }
  return ret;
}

void fill_rsa_method(EVP_PKEY_METHOD* out, int pkey_id) {
  // A slot left null is an operation the key type does not offer. The callers add their own slots
  // afterwards, because this would wipe them.
  std::memset(out, 0, sizeof(*out));
  out->pkey_id = pkey_id;
  out->init = pkey_rsa_init;
  out->copy = pkey_rsa_copy;
  out->cleanup = pkey_rsa_cleanup;
  out->keygen = pkey_rsa_keygen;
  out->sign = pkey_rsa_sign;
  out->verify = pkey_rsa_verify;
  out->ctrl = pkey_rsa_ctrl;
  out->ctrl_str = pkey_rsa_ctrl_str;
}

}  // namespace

TESSIL_DEFINE_METHOD_FUNCTION(EVP_PKEY_METHOD, EVP_PKEY_rsa_pkey_meth) {
  fill_rsa_method(out, EVP_PKEY_RSA);
  out->verify_recover = pkey_rsa_verify_recover;
  out->encrypt = pkey_rsa_encrypt;
  out->decrypt = pkey_rsa_decrypt;
}

// Has no encrypt, decrypt or verify_recover slot. Its two init slots are what apply the key's
// parameters.
TESSIL_DEFINE_METHOD_FUNCTION(EVP_PKEY_METHOD, EVP_PKEY_rsa_pss_pkey_meth) {
  fill_rsa_method(out, EVP_PKEY_RSA_PSS);
  out->sign_init = pkey_pss_init;
  out->verify_init = pkey_pss_init;
}

int EVP_RSA_PKEY_CTX_ctrl(EVP_PKEY_CTX* ctx, int optype, int cmd, int p1, void* p2) {
  if (ctx != nullptr && ctx->pmeth != nullptr && ctx->pmeth->pkey_id != EVP_PKEY_RSA &&
      ctx->pmeth->pkey_id != EVP_PKEY_RSA_PSS) {
    TESSIL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  // The key type goes as -1 because the test above already accepts both RSA types, which a single
  // id could not.
  return EVP_PKEY_CTX_ctrl(ctx, -1, optype, cmd, p1, p2);
}

int EVP_PKEY_CTX_set_rsa_padding(EVP_PKEY_CTX* ctx, int padding) {
  // No operation mask is given, because set_padding judges the operation for each padding itself.
  return EVP_RSA_PKEY_CTX_ctrl(ctx, -1, EVP_PKEY_CTRL_RSA_PADDING, padding, nullptr);
}

int EVP_PKEY_CTX_set_rsa_pss_saltlen(EVP_PKEY_CTX* ctx, int salt_len) {
  return EVP_RSA_PKEY_CTX_ctrl(ctx, kSignOrVerify, EVP_PKEY_CTRL_RSA_PSS_SALTLEN, salt_len,
                               nullptr);
}

int EVP_PKEY_CTX_set_rsa_keygen_bits(EVP_PKEY_CTX* ctx, int bits) {
  return EVP_RSA_PKEY_CTX_ctrl(ctx, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_RSA_KEYGEN_BITS, bits,
                               nullptr);
}

int EVP_PKEY_CTX_set_rsa_keygen_pubexp(EVP_PKEY_CTX* ctx, BIGNUM* e) {
  return EVP_RSA_PKEY_CTX_ctrl(ctx, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_RSA_KEYGEN_PUBEXP, 0, e);
}

int EVP_PKEY_CTX_set0_rsa_oaep_label(EVP_PKEY_CTX* ctx, uint8_t* label, size_t label_len) {
  // Lives on the stack, as the control takes the pointer and length out of it before returning.
  // Naming EVP_PKEY_RSA below, instead of using the shared helper, shuts out RSA-PSS contexts.
  RSA_OAEP_LABEL_PARAMS params = {label, label_len};
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_RSA, kEncryptOrDecrypt, EVP_PKEY_CTRL_RSA_OAEP_LABEL, 0,
                           &params);
}

TESSIL_END_NAMESPACE
