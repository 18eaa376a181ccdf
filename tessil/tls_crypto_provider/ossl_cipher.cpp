// The AEAD ciphers AES-128-GCM, AES-256-GCM and ChaCha20-Poly1305 as the TLS engine drives them.
//
// TLS 1.3 records come as a message per nonce: the IV, the record header as additional data,
// the whole inner plaintext in one update, and the tag set (opening) or read (sealing) apart.
// TLS 1.2 records come whole after their 13-byte additional data ("tlsaad"): the explicit
// nonce's room (AES-GCM), the plaintext and the tag's room in one update, in place. The key is
// made into its record key at the first record, when the form is known, and its bytes are
// wiped then.

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstring>
#include <new>

#include "tls_crypto_provider/ossl_common.hpp"

namespace tls_crypto_provider::ossl {

namespace {

using suite::Aead;
using suite::Reason;

constexpr size_t kTlsAadLen = 13;

// State for one cipher operation, kept across records. A key passes through two stages: init
// stores its raw bytes with key_pending set, then ensure_key turns them into a sealer or an
// opener, depending on enc. The TLS 1.2 fields are used by tls12_record, and the fields of the
// current nonce are reset at each init.
struct CipherCtx {
  const ProviderContext* prov;
  Aead aead;
  bool enc = true;

  // The key until its first record.
  std::array<uint8_t, 32> key{};
  // While this is true, key holds the raw bytes and both sealer and opener are empty. Once it is
  // false after a first record, the raw bytes are wiped and only the record key remains.
  bool key_pending = false;
  std::optional<suite::RecordSealer> sealer;
  std::optional<suite::RecordOpener> opener;
  // Records which form the sealer or opener was made for, so that ensure_key can refuse a record
  // of the other form. It has meaning only once key_pending is false.
  bool keyed_for_tls12 = false;

  suite::Nonce iv{};
  bool iv_set = false;

  // TLS 1.2 (AES-GCM): the key block's fixed IV and the explicit nonce material drawn at set-up.
  std::array<uint8_t, suite::kTls12FixedIvLen> fixed_iv{};
  std::array<uint8_t, suite::kTls12ExplicitNonceLen> material{};
  bool fixed_iv_set = false;
  // The presence of this data selects the record form: while tls_aad_set is true, the next update
  // is treated as a whole TLS 1.2 record.
  std::array<uint8_t, kTlsAadLen> tls_aad{};
  bool tls_aad_set = false;

  // The message of the current nonce.
  std::vector<uint8_t> aad;
  // Written by sealing and read out through get_ctx_params, or written by set_ctx_params and
  // checked by opening. The flag tag_set covers both directions.
  suite::Tag tag{};
  bool tag_set = false;
  // Set once the message of this nonce has been sealed or opened. It blocks a second use of the
  // nonce until the next init and tells final that the tag work is finished.
  bool done = false;
  // Sticky: after a fault update and final return 0 until init, or new TLS additional data, clears
  // it.
  bool failed = false;

  CipherCtx(const ProviderContext* p, Aead a) : prov(p), aead(a) {}
  // A copy would duplicate key bytes and let two contexts seal under the same nonces, so copying
  // is ruled out; the dispatch table accordingly offers no duplicate function.
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
  ~CipherCtx() {
    // OPENSSL_cleanse is used because the compiler may drop a plain memset on memory that is about
    // to be freed.
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(iv.data(), iv.size());
    OPENSSL_cleanse(fixed_iv.data(), fixed_iv.size());
    OPENSSL_cleanse(material.data(), material.size());
    OPENSSL_cleanse(tag.data(), tag.size());
  }
};

// Everything other than ChaCha20-Poly1305 counts as GCM here, so a new Aead value would take the
// GCM paths unless this test is changed.
bool is_gcm(Aead aead) { return aead != Aead::ChaCha20Poly1305; }

// The algorithm and its counter are template arguments because the dispatch signature passes only
// the provider context. A failed allocation yields null instead of an exception, since this
// callback is not wrapped in guarded.
template <Aead A, Counted C>
void* newctx(void* provctx) {
  note_context(C);
  return new (std::nothrow) CipherCtx(provider_of(provctx), A);
}

void freectx(void* vctx) { delete static_cast<CipherCtx*>(vctx); }

// Puts the fault on the OpenSSL queue, marks the message failed and returns the callback's failure
// value, so callers can write it as one return statement.
int fail(CipherCtx* ctx, const suite::Fault& fault) {
  raise(ctx->prov, fault);
  ctx->failed = true;
  return 0;
}

int fail(CipherCtx* ctx, Reason reason, const char* text) { return fail(ctx, suite::Fault{reason, text}); }

// The same as fail for helpers that return bool, such as ensure_key.
bool refuse(CipherCtx* ctx, const suite::Fault& fault) {
  fail(ctx, fault);
  return false;
}

bool refuse(CipherCtx* ctx, Reason reason, const char* text) { return refuse(ctx, suite::Fault{reason, text}); }

// Makes the record key at the first record of a key, for the form that record has.
bool ensure_key(CipherCtx* ctx, bool tls12) {
  // With no key pending, the existing record key must suit this record. An init without a key may
  // have changed enc, so the direction is checked as well as the form.
  if (!ctx->key_pending) {
    if (!ctx->sealer && !ctx->opener) return refuse(ctx, Reason::InvalidArgument, "no key set");
    if (ctx->keyed_for_tls12 != tls12) return refuse(ctx, Reason::InvalidArgument, "the key was set up for the other record form");
    if ((ctx->enc && !ctx->sealer) || (!ctx->enc && !ctx->opener)) {
      return refuse(ctx, Reason::InvalidArgument, "the key was set up for the other direction");
    }
    return true;
  }
  // The key array has room for 32 bytes; AES-128-GCM uses only the first 16, so the view is cut to
  // the algorithm's length.
  const suite::Bytes key(ctx->key.data(), suite::aead_key_len(ctx->aead));
  // Starts as success and takes the error of whichever direction fails, so that both share the
  // handling at the end.
  suite::Result<void> made;
  if (ctx->enc) {
    // Preset to a fault: if a TLS 1.2 branch below finds its IV missing, nothing overwrites it and
    // "no IV set" is what gets reported.
    suite::Result<suite::RecordSealer> sealer = suite::fault(Reason::InvalidArgument, "no IV set");
    if (!tls12) {
      sealer = suite::RecordSealer::tls13(ctx->aead, key);
    } else if (is_gcm(ctx->aead)) {
      if (ctx->fixed_iv_set) {
        // The full 12-byte nonce is the 4-byte fixed IV followed by the 8 bytes of explicit
        // material. It is a local copy, so it is wiped after use.
        std::array<uint8_t, suite::kNonceLen> iv;
        std::memcpy(iv.data(), ctx->fixed_iv.data(), ctx->fixed_iv.size());
        std::memcpy(iv.data() + ctx->fixed_iv.size(), ctx->material.data(), ctx->material.size());
        sealer = suite::RecordSealer::tls12(ctx->aead, key, iv);
        OPENSSL_cleanse(iv.data(), iv.size());
      }
    } else if (ctx->iv_set) {
      // ChaCha20-Poly1305 has no explicit nonce in TLS 1.2, so its whole 12-byte IV comes from
      // init.
      sealer = suite::RecordSealer::tls12(ctx->aead, key, ctx->iv);
    }
    if (sealer) {
      ctx->sealer.emplace(std::move(*sealer));
    } else {
      made = std::unexpected(sealer.error());
    }
  } else {
    suite::Result<suite::RecordOpener> opener = suite::fault(Reason::InvalidArgument, "no IV set");
    if (!tls12) {
      opener = suite::RecordOpener::tls13(ctx->aead, key);
    } else if (is_gcm(ctx->aead)) {
      // Opening needs only the 4 fixed bytes, because in TLS 1.2 AES-GCM the other 8 travel in
      // each record.
      if (ctx->fixed_iv_set) opener = suite::RecordOpener::tls12(ctx->aead, key, ctx->fixed_iv);
    } else if (ctx->iv_set) {
      opener = suite::RecordOpener::tls12(ctx->aead, key, ctx->iv);
    }
    if (opener) {
      ctx->opener.emplace(std::move(*opener));
    } else {
      made = std::unexpected(opener.error());
    }
  }
  // On failure the raw key stays pending, so a caller that supplies the missing IV and starts
  // again can still use it.
  if (!made) return refuse(ctx, made.error());
  // Reached only once the record key exists; wiping earlier would lose the key on a failure above.
  OPENSSL_cleanse(ctx->key.data(), ctx->key.size());
  ctx->key_pending = false;
  ctx->keyed_for_tls12 = tls12;
  return true;
}

// Declared ahead because init ends by applying its parameters through it.
int set_ctx_params(void* vctx, const OSSL_PARAM params[]);

// Shared by both directions. A null key keeps the current key and a null iv keeps the current IV,
// which lets a caller set the key once and then pass just a new nonce for each message.
int init(void* vctx, bool enc, const unsigned char* key, size_t keylen, const unsigned char* iv, size_t ivlen,
         const OSSL_PARAM params[]) {
  auto* ctx = static_cast<CipherCtx*>(vctx);
  // Set before the parameters are applied, since set_ctx_params accepts a tag only for opening and
  // draws nonce material only for sealing.
  ctx->enc = enc;
  if (key != nullptr) {
    if (keylen != suite::aead_key_len(ctx->aead)) return fail(ctx, Reason::InvalidArgument, "wrong key length");
    std::memcpy(ctx->key.data(), key, keylen);
    ctx->key_pending = true;
    // Dropping both record keys lets ensure_key build a new one, and lets set_ctx_params accept a
    // fixed IV again.
    ctx->sealer.reset();
    ctx->opener.reset();
    // The fixed IV belongs to one key, so after a new key it has to be set again, before the first
    // TLS 1.2 record of AES-GCM.
    ctx->fixed_iv_set = false;
    ctx->tls_aad_set = false;
  }
  if (iv != nullptr) {
    if (ivlen != suite::kNonceLen) return fail(ctx, Reason::InvalidArgument, "the IV must be 12 bytes");
    std::memcpy(ctx->iv.data(), iv, ivlen);
    ctx->iv_set = true;
  }
  ctx->aad.clear();
  ctx->tag_set = false;
  ctx->done = false;
  ctx->failed = false;
  // Applied last, so that a tag passed in params is not cleared by the tag_set reset above.
  return set_ctx_params(vctx, params);
}

int encrypt_init(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv, size_t ivlen,
                 const OSSL_PARAM params[]) {
  return init(vctx, true, key, keylen, iv, ivlen, params);
}

int decrypt_init(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv, size_t ivlen,
                 const OSSL_PARAM params[]) {
  return init(vctx, false, key, keylen, iv, ivlen, params);
}

// One whole TLS 1.2 record, in place in `out`.
int tls12_record(CipherCtx* ctx, unsigned char* out, size_t* outl, size_t outsize, const unsigned char* in,
                 size_t inl) {
  // The additional data serves one record only. It is used up before anything can fail, so it
  // can't be applied to a later update by mistake.
  ctx->tls_aad_set = false;
  if (!ensure_key(ctx, true)) return 0;
  if (outsize < inl) return fail(ctx, Reason::InvalidArgument, "output buffer too small");
  // The work is done in place in out, so separate input is copied first; memmove allows the two
  // buffers to overlap.
  if (in != out) std::memmove(out, in, inl);
  // The 13 bytes are the sequence number (0 to 7), the content type (8), the version (9 and 10)
  // and the length (11 and 12). Bytes 3 and 3 give version 0x0303. The length bytes are not read
  // here; the record's size comes from inl.
  suite::Tls12Record header{0, ctx->tls_aad[8], static_cast<uint16_t>(ctx->tls_aad[9] << 8 | ctx->tls_aad[10])};
  // Big-endian: first bytes of zero followed by 1 and 5 give 0x0105, sequence number 261.
  for (size_t i = 0; i < 8; i++) header.seq = header.seq << 8 | ctx->tls_aad[i];
  const std::span<uint8_t> record(out, inl);
  if (ctx->enc) {
    // The output is as long as the input because the caller already left room for the tag, and
    // with AES-GCM for the explicit nonce.
    if (auto sealed = ctx->sealer->seal_tls12(header, record); !sealed) return fail(ctx, sealed.error());
    *outl = inl;
    return 1;
  }
  auto opened = ctx->opener->open_tls12(header, record);
  if (!opened) {
    // Wipes the whole buffer, so that no bytes of a record that failed authentication reach the
    // caller.
    OPENSSL_cleanse(out, inl);
    return fail(ctx, opened.error());
  }
  *outl = opened->size();
  return 1;
}

// Takes one of three paths: a whole TLS 1.2 record if TLS additional data is waiting, additional
// data if out is null, or the single data update of a message.
int update(void* vctx, unsigned char* out, size_t* outl, size_t outsize, const unsigned char* in, size_t inl) {
  auto* ctx = static_cast<CipherCtx*>(vctx);
  return guarded(ctx->prov, 0, [&] {
    if (ctx->failed) return fail(ctx, Reason::InvalidArgument, "the message already failed");
    // Tested before the null-output case, so waiting TLS additional data takes precedence over the
    // TLS 1.3 form.
    if (ctx->tls_aad_set) return tls12_record(ctx, out, outl, outsize, in, inl);
    if (out == nullptr) {
      // The tag has already been computed or checked, so later additional data could not be
      // covered by it.
      if (ctx->done) return fail(ctx, Reason::InvalidArgument, "additional data after the message");
      // Additional data may come in pieces: calls with 3 and then 2 bytes build one 5-byte run,
      // which is used when the data arrives.
      if (inl > 0) ctx->aad.insert(ctx->aad.end(), in, in + inl);
      *outl = inl;
      return 1;
    }
    *outl = 0;
    // An empty update leaves done false, so a message without data is still sealed or opened by
    // final.
    if (inl == 0) return 1;
    // A second update would run the cipher again under the same nonce, which breaks both GCM and
    // ChaCha20-Poly1305.
    if (ctx->done) return fail(ctx, Reason::InvalidArgument, "a message is sealed or opened in one update");
    if (!ensure_key(ctx, false)) return 0;
    if (!ctx->iv_set) return fail(ctx, Reason::InvalidArgument, "no IV set");
    if (outsize < inl) return fail(ctx, Reason::InvalidArgument, "output buffer too small");
    if (in != out) std::memmove(out, in, inl);
    const std::span<uint8_t> data(out, inl);
    if (ctx->enc) {
      auto tag = ctx->sealer->seal(ctx->iv, ctx->aad, data);
      if (!tag) return fail(ctx, tag.error());
      // Kept in the context for the caller to fetch with OSSL_CIPHER_PARAM_AEAD_TAG.
      ctx->tag = *tag;
      ctx->tag_set = true;
    } else {
      // The tag must be set before the data, because the check happens in this update and not in
      // final.
      if (!ctx->tag_set) return fail(ctx, Reason::InvalidArgument, "no tag set");
      if (auto opened = ctx->opener->open(ctx->iv, ctx->aad, data, ctx->tag); !opened) return fail(ctx, opened.error());
    }
    ctx->done = true;
    *outl = inl;
    return 1;
  });
}

// Writes no output. After a data update the tag was already made or checked there, so this only
// reports the result; the remaining case is a message without data.
int final(void* vctx, unsigned char*, size_t* outl, size_t) {
  auto* ctx = static_cast<CipherCtx*>(vctx);
  return guarded(ctx->prov, 0, [&] {
    *outl = 0;
    // The fault is already on the error queue, so it is not raised again.
    if (ctx->failed) return 0;
    if (ctx->done) return 1;
    // A message with no data: the tag covers the additional data alone.
    if (!ensure_key(ctx, false)) return 0;
    if (!ctx->iv_set) return fail(ctx, Reason::InvalidArgument, "no IV set");
    if (ctx->enc) {
      auto tag = ctx->sealer->seal(ctx->iv, ctx->aad, {});
      if (!tag) return fail(ctx, tag.error());
      ctx->tag = *tag;
      ctx->tag_set = true;
    } else {
      if (!ctx->tag_set) return fail(ctx, Reason::InvalidArgument, "no tag set");
      if (auto opened = ctx->opener->open(ctx->iv, ctx->aad, {}, ctx->tag); !opened) return fail(ctx, opened.error());
    }
    ctx->done = true;
    return 1;
  });
}

// The one-shot form: additional data with no output, the message with one, the end with neither.
int cipher(void* vctx, unsigned char* out, size_t* outl, size_t outsize, const unsigned char* in, size_t inl) {
  // update treats a null out as additional data, so the end of a message has to be recognised by
  // its null input first.
  if (in == nullptr) return final(vctx, out, outl, outsize);
  return update(vctx, out, outl, outsize, in, inl);
}

// Handles the parameters in a fixed order and stops at the first bad one; those handled before it
// stay applied. A null list is valid and changes nothing.
int set_ctx_params(void* vctx, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<CipherCtx*>(vctx);
  if (params == nullptr) return 1;
  return guarded(ctx->prov, 0, [&] {
    // The lengths are fixed by the algorithm, so these two parameters are only compared with the
    // accepted value and nothing is stored.
    if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_CIPHER_PARAM_IVLEN)) {
      size_t len = 0;
      if (OSSL_PARAM_get_size_t(p, &len) != 1 || len != suite::kNonceLen) {
        return fail(ctx, Reason::InvalidArgument, "the IV must be 12 bytes");
      }
    }
    if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_CIPHER_PARAM_KEYLEN)) {
      size_t len = 0;
      if (OSSL_PARAM_get_size_t(p, &len) != 1 || len != suite::aead_key_len(ctx->aead)) {
        return fail(ctx, Reason::InvalidArgument, "wrong key length");
      }
    }
    if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_CIPHER_PARAM_AEAD_TAG)) {
      // Without data the parameter only names the tag length.
      if (p->data_size != suite::kTagLen) return fail(ctx, Reason::InvalidArgument, "the tag must be 16 bytes");
      if (p->data != nullptr) {
        if (ctx->enc) return fail(ctx, Reason::InvalidArgument, "a tag is set for opening only");
        std::memcpy(ctx->tag.data(), p->data, suite::kTagLen);
        ctx->tag_set = true;
      }
    }
    if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_CIPHER_PARAM_AEAD_TLS1_IV_FIXED)) {
      // ChaCha20-Poly1305 is refused here as well, whatever the size, since it takes its full IV
      // through init.
      if (!is_gcm(ctx->aead) || p->data_type != OSSL_PARAM_OCTET_STRING || p->data_size != suite::kTls12FixedIvLen) {
        return fail(ctx, Reason::InvalidArgument, "the fixed IV must be 4 bytes");
      }
      // An existing record key was built without this value, so a change now would have no effect
      // on it.
      if (ctx->sealer || ctx->opener) return fail(ctx, Reason::InvalidArgument, "the key is already in use");
      std::memcpy(ctx->fixed_iv.data(), p->data, suite::kTls12FixedIvLen);
      // The key block carries no explicit nonce material: it is drawn here, once per key.
      if (ctx->enc) suite::random_bytes(ctx->material);
      ctx->fixed_iv_set = true;
    }
    if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_CIPHER_PARAM_AEAD_TLS1_AAD)) {
      if (p->data_type != OSSL_PARAM_OCTET_STRING || p->data_size != kTlsAadLen) {
        return fail(ctx, Reason::InvalidArgument, "the TLS additional data must be 13 bytes");
      }
      std::memcpy(ctx->tls_aad.data(), p->data, kTlsAadLen);
      ctx->tls_aad_set = true;
      // Without this, one rejected TLS 1.2 record would block the following ones, as no init need
      // come between them.
      ctx->failed = false;  // each record stands alone
    }
    if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_CIPHER_PARAM_TLS_MAC_SIZE)) {
      size_t size = 0;
      if (OSSL_PARAM_get_size_t(p, &size) != 1 || size != 0) {
        return fail(ctx, Reason::InvalidArgument, "an AEAD record carries no MAC");
      }
    }
    // The version is only checked to be readable. The record form follows from whether TLS
    // additional data was set, not from this value.
    if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_CIPHER_PARAM_TLS_VERSION)) {
      int version = 0;
      if (OSSL_PARAM_get_int(p, &version) != 1) return fail(ctx, Reason::InvalidArgument, "bad TLS version");
    }
    return 1;
  });
}

// Answers just the parameters the caller asked for: OSSL_PARAM_locate gives null for the others
// and they are skipped.
int get_ctx_params(void* vctx, OSSL_PARAM params[]) {
  auto* ctx = static_cast<CipherCtx*>(vctx);
  OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_KEYLEN);
  if (p != nullptr && OSSL_PARAM_set_size_t(p, suite::aead_key_len(ctx->aead)) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_IVLEN);
  if (p != nullptr && OSSL_PARAM_set_size_t(p, suite::kNonceLen) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_AEAD_TAGLEN);
  if (p != nullptr && OSSL_PARAM_set_size_t(p, suite::kTagLen) != 1) return 0;
  // The record grows by the tag; the engine has made room for the explicit nonce itself.
  p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_AEAD_TLS1_AAD_PAD);
  if (p != nullptr && OSSL_PARAM_set_size_t(p, suite::kTagLen) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_AEAD_TAG);
  if (p != nullptr) {
    // The tag can be read only when sealing and after the tag exists. A request for 1 to 16 bytes
    // is accepted, and a shorter one gets the leading bytes.
    if (!ctx->enc || !ctx->tag_set || p->data_type != OSSL_PARAM_OCTET_STRING || p->data_size == 0 ||
        p->data_size > suite::kTagLen) {
      raise(ctx->prov, Reason::InvalidArgument, "no tag to read");
      return 0;
    }
    std::memcpy(p->data, ctx->tag.data(), p->data_size);
  }
  return 1;
}

// Answers for the algorithm itself, before any context exists, which is why the algorithm is a
// template argument.
template <Aead A>
int get_params(OSSL_PARAM params[]) {
  const unsigned mode = is_gcm(A) ? EVP_CIPH_GCM_MODE : EVP_CIPH_STREAM_CIPHER;
  OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_MODE);
  if (p != nullptr && OSSL_PARAM_set_uint(p, mode) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_KEYLEN);
  if (p != nullptr && OSSL_PARAM_set_size_t(p, suite::aead_key_len(A)) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_IVLEN);
  if (p != nullptr && OSSL_PARAM_set_size_t(p, suite::kNonceLen) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_BLOCK_SIZE);
  // Block size 1 tells OpenSSL that these are stream-like ciphers with no padding and no partial
  // blocks to buffer.
  if (p != nullptr && OSSL_PARAM_set_size_t(p, 1) != 1) return 0;
  for (const char* flag : {OSSL_CIPHER_PARAM_AEAD, OSSL_CIPHER_PARAM_CUSTOM_IV}) {
    p = OSSL_PARAM_locate(params, flag);
    if (p != nullptr && OSSL_PARAM_set_int(p, 1) != 1) return 0;
  }
  for (const char* flag : {OSSL_CIPHER_PARAM_CTS, OSSL_CIPHER_PARAM_TLS1_MULTIBLOCK, OSSL_CIPHER_PARAM_HAS_RAND_KEY}) {
    p = OSSL_PARAM_locate(params, flag);
    if (p != nullptr && OSSL_PARAM_set_int(p, 0) != 1) return 0;
  }
  return 1;
}

// Descriptors only, hence the null data pointers. The list has to name the same parameters that
// get_params answers.
const OSSL_PARAM kGettable[] = {
    OSSL_PARAM_uint(OSSL_CIPHER_PARAM_MODE, nullptr),   OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_KEYLEN, nullptr),
    OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_IVLEN, nullptr), OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_BLOCK_SIZE, nullptr),
    OSSL_PARAM_int(OSSL_CIPHER_PARAM_AEAD, nullptr),    OSSL_PARAM_int(OSSL_CIPHER_PARAM_CUSTOM_IV, nullptr),
    OSSL_PARAM_int(OSSL_CIPHER_PARAM_CTS, nullptr),     OSSL_PARAM_int(OSSL_CIPHER_PARAM_TLS1_MULTIBLOCK, nullptr),
    OSSL_PARAM_int(OSSL_CIPHER_PARAM_HAS_RAND_KEY, nullptr), OSSL_PARAM_END,
};
const OSSL_PARAM kGettableCtx[] = {
    OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_KEYLEN, nullptr),
    OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_IVLEN, nullptr),
    OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_AEAD_TAGLEN, nullptr),
    OSSL_PARAM_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, nullptr, 0),
    OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_AEAD_TLS1_AAD_PAD, nullptr),
    OSSL_PARAM_END,
};
// Has to stay in step with the parameters that set_ctx_params looks up.
const OSSL_PARAM kSettableCtx[] = {
    OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_IVLEN, nullptr),
    OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_KEYLEN, nullptr),
    OSSL_PARAM_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, nullptr, 0),
    OSSL_PARAM_octet_string(OSSL_CIPHER_PARAM_AEAD_TLS1_AAD, nullptr, 0),
    OSSL_PARAM_octet_string(OSSL_CIPHER_PARAM_AEAD_TLS1_IV_FIXED, nullptr, 0),
    OSSL_PARAM_uint(OSSL_CIPHER_PARAM_TLS_VERSION, nullptr),
    OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_TLS_MAC_SIZE, nullptr),
    OSSL_PARAM_END,
};

const OSSL_PARAM* gettable_params(void*) { return kGettable; }
const OSSL_PARAM* gettable_ctx_params(void*, void*) { return kGettableCtx; }
const OSSL_PARAM* settable_ctx_params(void*, void*) { return kSettableCtx; }

// One table per algorithm; only newctx and get_params differ between them, and the rest read the
// algorithm from the context.
template <Aead A, Counted C>
const OSSL_DISPATCH kFunctions[] = {
    entry(OSSL_FUNC_CIPHER_NEWCTX, newctx<A, C>),
    entry(OSSL_FUNC_CIPHER_FREECTX, freectx),
    entry(OSSL_FUNC_CIPHER_ENCRYPT_INIT, encrypt_init),
    entry(OSSL_FUNC_CIPHER_DECRYPT_INIT, decrypt_init),
    entry(OSSL_FUNC_CIPHER_UPDATE, update),
    entry(OSSL_FUNC_CIPHER_FINAL, final),
    entry(OSSL_FUNC_CIPHER_CIPHER, cipher),
    entry(OSSL_FUNC_CIPHER_GET_PARAMS, get_params<A>),
    entry(OSSL_FUNC_CIPHER_GET_CTX_PARAMS, get_ctx_params),
    entry(OSSL_FUNC_CIPHER_SET_CTX_PARAMS, set_ctx_params),
    entry(OSSL_FUNC_CIPHER_GETTABLE_PARAMS, gettable_params),
    entry(OSSL_FUNC_CIPHER_GETTABLE_CTX_PARAMS, gettable_ctx_params),
    entry(OSSL_FUNC_CIPHER_SETTABLE_CTX_PARAMS, settable_ctx_params),
    kEnd,
};

// Each name field lists aliases separated by colons, ending with the OID for the AES ciphers. The
// null row ends the table.
const OSSL_ALGORITHM kAlgorithms[] = {
    {"AES-128-GCM:id-aes128-GCM:2.16.840.1.101.3.4.1.6", kProperties, kFunctions<Aead::Aes128Gcm, Counted::Aes128Gcm>,
     "AES-128-GCM on tessil"},
    {"AES-256-GCM:id-aes256-GCM:2.16.840.1.101.3.4.1.46", kProperties, kFunctions<Aead::Aes256Gcm, Counted::Aes256Gcm>,
     "AES-256-GCM on tessil"},
    {"ChaCha20-Poly1305", kProperties, kFunctions<Aead::ChaCha20Poly1305, Counted::ChaCha20Poly1305>,
     "ChaCha20-Poly1305 on tessil"},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const OSSL_ALGORITHM* cipher_algorithms() { return kAlgorithms; }

}  // namespace tls_crypto_provider::ossl
