// Key contexts: creation by key or key type, duplication, control commands and the sign,
// verify, derive, key-generation and KEM entry points.

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/core/kem/kem.hpp"
#include "tessil/crypto/core/pqdsa/pqdsa.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// The operation methods come from two lists searched in order. The first is filled once: today
// it holds RSA, RSA-PSS, EC, HKDF, HMAC, Ed25519, KEM, the post-quantum signatures and Ed25519
// pre-hashed.
constexpr size_t kFilledMethods = 9;
// The lookup reads pkey_id through each slot without a null check, so kFilledMethods and the
// assignments in fill_methods must agree. Raising the count without filling the new slot would
// make a search that reaches it dereference null.
const EVP_PKEY_METHOD* filled_methods[kFilledMethods];
CRYPTO_once_t filled_methods_once = CRYPTO_ONCE_INIT;

// Runs under CRYPTO_once, so threads making their first lookup together all see a complete array.
// If two entries had the same pkey_id, the lower index would win.
void fill_methods() {
  filled_methods[0] = EVP_PKEY_rsa_pkey_meth();
  filled_methods[1] = EVP_PKEY_rsa_pss_pkey_meth();
  filled_methods[2] = EVP_PKEY_ec_pkey_meth();
  filled_methods[3] = EVP_PKEY_hkdf_pkey_meth();
  filled_methods[4] = EVP_PKEY_hmac_pkey_meth();
  filled_methods[5] = EVP_PKEY_ed25519_pkey_meth();
  filled_methods[6] = EVP_PKEY_kem_pkey_meth();
  filled_methods[7] = EVP_PKEY_pqdsa_pkey_meth();
  filled_methods[8] = EVP_PKEY_ed25519ph_pkey_meth();
}

// The second, constant list: X25519, DH and DSA.
constexpr std::array<const EVP_PKEY_METHOD*, 3> kConstantMethods{&x25519_pkey_meth, &dh_pkey_meth,
                                                                 &dsa_pkey_meth};

// The text is attached to the newest queued error, so the put has to come first. Type 4 leaves
// "algorithm 4" as the error data.
void put_unsupported_algorithm(int type) {
  TESSIL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
  ERR_add_error_dataf("algorithm %d", type);
}

// Common constructor behind creation by key and by type. With a key, the id argument is
// overwritten by the key's own type; without one, the context starts with no key. The caller owns
// the result.
EVP_PKEY_CTX* evp_pkey_ctx_new(EVP_PKEY* pkey, ENGINE* engine, int id) {
  if (pkey != nullptr) {
    // A key object that was never given a type has no ameth. This yields null with nothing queued,
    // whereas an id without a method queues an error.
    if (pkey->ameth == nullptr) {
      return nullptr;
    }
    id = pkey->ameth->pkey_id;
  }
  const EVP_PKEY_METHOD* pmeth = evp_pkey_meth_find(id);
  if (pmeth == nullptr) {
    put_unsupported_algorithm(id);
    return nullptr;
  }
  // Zeroed memory leaves peerkey and the method's data null, so fields not set below read as
  // absent.
  auto* ctx = static_cast<EVP_PKEY_CTX*>(TESSIL_zalloc(sizeof(EVP_PKEY_CTX)));
  if (ctx == nullptr) {
    return nullptr;
  }
  ctx->pmeth = pmeth;
  ctx->engine = engine;
  ctx->operation = EVP_PKEY_OP_UNDEFINED;
  if (pkey != nullptr) {
    // The reference is taken before init runs, so init can use ctx->pkey and the context outlives
    // the caller's own release of the key.
    EVP_PKEY_up_ref(pkey);
    ctx->pkey = pkey;
  }
  // On failure the key and the block are released directly and cleanup is not run, so an init that
  // fails has to undo its own allocations first.
  if (pmeth->init != nullptr && pmeth->init(ctx) <= 0) {
    EVP_PKEY_free(ctx->pkey);
    TESSIL_free(ctx);
    return nullptr;
  }
  return ctx;
}

bool has_method(const EVP_PKEY_CTX* ctx) { return ctx != nullptr && ctx->pmeth != nullptr; }

void put_not_supported() { TESSIL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE); }
void put_not_initialized() { TESSIL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_INITIALIZED); }

// Adapts the bignum progress callback to the context's one. The context callback receives only
// ctx, so event and n must be stored in keygen_info before the call. Its return value goes back to
// the generator, and pkey_gencb has to be set by then.
int translate_progress(int event, int n, BN_GENCB* cb) {
  auto* ctx = static_cast<EVP_PKEY_CTX*>(BN_GENCB_get_arg(cb));
  ctx->keygen_info[0] = event;
  ctx->keygen_info[1] = n;
  return ctx->pkey_gencb(ctx);
}

}  // namespace

// Parses a non-negative decimal control value. "-1" and numbers above INT_MAX are refused with an
// error, as is text that starts with no number; *out is written only on success.
bool evp_pkey_ctrl_str_int(const char* value, int* out) {
  char* end = nullptr;
  // strtol leaves errno alone when it succeeds, so a stale ERANGE from earlier work would
  // otherwise reject a good number.
  errno = 0;
  const long v = std::strtol(value, &end, 10);
  if (end == value || errno == ERANGE || v < 0 || v > INT_MAX) {
    TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
    return false;
  }
  *out = static_cast<int>(v);
  return true;
}

// The callback keeps the bare ctx pointer as its argument, so ctx has to stay alive for as long as
// cb is used.
void evp_pkey_set_cb_translate(BN_GENCB* cb, EVP_PKEY_CTX* ctx) {
  BN_GENCB_set(cb, translate_progress, ctx);
}

const EVP_PKEY_METHOD* const* evp_pkey_constant_method_list(size_t* out_len) {
  *out_len = kConstantMethods.size();
  return kConstantMethods.data();
}

// Searches the filled list, then the constant one, and returns a pointer to a shared method table
// that callers must not free. No error is queued here; evp_pkey_ctx_new does that.
const EVP_PKEY_METHOD* evp_pkey_meth_find(int type) {
  CRYPTO_once(&filled_methods_once, fill_methods);
  for (const EVP_PKEY_METHOD* pmeth : filled_methods) {
    if (pmeth->pkey_id == type) {
      return pmeth;
    }
  }
  for (const EVP_PKEY_METHOD* pmeth : kConstantMethods) {
    if (pmeth->pkey_id == type) {
      return pmeth;
    }
  }
  // The hook is asked last, so it can add types but cannot replace a built-in one. When present,
  // its answer is final, null included.
  if (evp_pkey_meth_find_for_testing != nullptr) {
    return evp_pkey_meth_find_for_testing(type);
  }
  return nullptr;
}

EVP_PKEY_CTX* EVP_PKEY_CTX_new(EVP_PKEY* pkey, ENGINE* engine) {
  if (pkey == nullptr) {
    return nullptr;
  }
  return evp_pkey_ctx_new(pkey, engine, EVP_PKEY_NONE);
}

EVP_PKEY_CTX* EVP_PKEY_CTX_new_id(int id, ENGINE* engine) {
  return evp_pkey_ctx_new(nullptr, engine, id);
}

// Key and peer are shared by reference, while the method's copy hook duplicates its private state.
// A null context or a method without that hook gives null and queues nothing.
EVP_PKEY_CTX* EVP_PKEY_CTX_dup(EVP_PKEY_CTX* ctx) {
  if (!has_method(ctx) || ctx->pmeth->copy == nullptr) {
    return nullptr;
  }
  auto* ret = static_cast<EVP_PKEY_CTX*>(TESSIL_zalloc(sizeof(EVP_PKEY_CTX)));
  if (ret == nullptr) {
    return nullptr;
  }
  ret->pmeth = ctx->pmeth;
  ret->engine = ctx->engine;
  ret->operation = ctx->operation;
  if (ctx->pkey != nullptr) {
    EVP_PKEY_up_ref(ctx->pkey);
    ret->pkey = ctx->pkey;
  }
  if (ctx->peerkey != nullptr) {
    EVP_PKEY_up_ref(ctx->peerkey);
    ret->peerkey = ctx->peerkey;
  }
  // Both references are in place before the hook runs, so a failure can release them through
  // EVP_PKEY_CTX_free.
  if (ctx->pmeth->copy(ret, ctx) <= 0) {
    // The copy released whatever it had made; the method's cleanup must not run.
    ret->pmeth = nullptr;
    EVP_PKEY_CTX_free(ret);
    TESSIL_PUT_ERROR(EVP, ERR_R_EVP_LIB);
    return nullptr;
  }
  return ret;
}

void EVP_PKEY_CTX_free(EVP_PKEY_CTX* ctx) {
  if (ctx == nullptr) {
    return;
  }
  // Cleanup goes first, while the key, the peer and the method's data are still reachable through
  // ctx.
  if (ctx->pmeth != nullptr && ctx->pmeth->cleanup != nullptr) {
    ctx->pmeth->cleanup(ctx);
  }
  EVP_PKEY_free(ctx->pkey);
  EVP_PKEY_free(ctx->peerkey);
  TESSIL_free(ctx);
}

// Checks the method, then the key type, then the operation, and queues the error of the first that
// fails. Passing -1 skips the keytype or optype test, but an operation must be set even then.
// Otherwise the method's own return value is passed on, negative values included.
int EVP_PKEY_CTX_ctrl(EVP_PKEY_CTX* ctx, int keytype, int optype, int cmd, int p1, void* p2) {
  if (!has_method(ctx) || ctx->pmeth->ctrl == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
    return 0;
  }
  if (keytype != -1 && ctx->pmeth->pkey_id != keytype) {
    put_not_supported();
    return 0;
  }
  if (ctx->operation == EVP_PKEY_OP_UNDEFINED) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NO_OPERATION_SET);
    return 0;
  }
  // optype is a bit mask, so one command can serve several operations. A context set up for derive
  // shares no bit with EVP_PKEY_OP_TYPE_SIG and is refused.
  if (optype != -1 && (ctx->operation & optype) == 0) {
    TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
    return 0;
  }
  return ctx->pmeth->ctrl(ctx, cmd, p1, p2);
}

int EVP_PKEY_CTX_set_signature_md(EVP_PKEY_CTX* ctx, const EVP_MD* md) {
  return EVP_PKEY_CTX_ctrl(ctx, -1, EVP_PKEY_OP_TYPE_SIG, EVP_PKEY_CTRL_MD, 0,
                           const_cast<EVP_MD*>(md));
}

int EVP_PKEY_CTX_md(EVP_PKEY_CTX* ctx, int optype, int cmd, const char* md_name) {
  // The name is resolved before ctx is looked at, so a bad name reports an invalid digest even
  // when the context would be refused too.
  const EVP_MD* md = md_name == nullptr ? nullptr : EVP_get_digestbyname(md_name);
  if (md == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_DIGEST_TYPE);
    return 0;
  }
  return EVP_PKEY_CTX_ctrl(ctx, -1, optype, cmd, 0, const_cast<EVP_MD*>(md));
}

int EVP_PKEY_sign_init(EVP_PKEY_CTX* ctx) {
  // A method that offers only sign_message passes as well; such a context is ready for message
  // signing, though EVP_PKEY_sign still refuses it.
  if (!has_method(ctx) || (ctx->pmeth->sign == nullptr && ctx->pmeth->sign_message == nullptr)) {
    put_not_supported();
    return 0;
  }
  // Set ahead of the hook because EVP_PKEY_CTX_ctrl rejects a context without an operation. A
  // failed hook resets it, so a later sign reports "not initialized".
  ctx->operation = EVP_PKEY_OP_SIGN;
  if (ctx->pmeth->sign_init != nullptr && ctx->pmeth->sign_init(ctx) <= 0) {
    ctx->operation = EVP_PKEY_OP_UNDEFINED;
    return 0;
  }
  return 1;
}

int EVP_PKEY_sign(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* sig_len, const uint8_t* digest,
                  size_t digest_len) {
  if (!has_method(ctx) || ctx->pmeth->sign == nullptr) {
    put_not_supported();
    return 0;
  }
  if (ctx->operation != EVP_PKEY_OP_SIGN) {
    put_not_initialized();
    return 0;
  }
  return ctx->pmeth->sign(ctx, sig, sig_len, digest, digest_len);
}

int EVP_PKEY_verify_init(EVP_PKEY_CTX* ctx) {
  if (!has_method(ctx) ||
      (ctx->pmeth->verify == nullptr && ctx->pmeth->verify_message == nullptr)) {
    put_not_supported();
    return 0;
  }
  ctx->operation = EVP_PKEY_OP_VERIFY;
  if (ctx->pmeth->verify_init != nullptr && ctx->pmeth->verify_init(ctx) <= 0) {
    ctx->operation = EVP_PKEY_OP_UNDEFINED;
    return 0;
  }
  return 1;
}

int EVP_PKEY_verify(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t sig_len, const uint8_t* digest,
                    size_t digest_len) {
  if (!has_method(ctx) || ctx->pmeth->verify == nullptr) {
    put_not_supported();
    return 0;
  }
  if (ctx->operation != EVP_PKEY_OP_VERIFY) {
    put_not_initialized();
    return 0;
  }
  return ctx->pmeth->verify(ctx, sig, sig_len, digest, digest_len);
}

int EVP_PKEY_derive_init(EVP_PKEY_CTX* ctx) {
  if (!has_method(ctx) || ctx->pmeth->derive == nullptr) {
    put_not_supported();
    return 0;
  }
  // There is no method hook for derive, so selecting the operation is all the setup done. A peer
  // set earlier stays in place.
  ctx->operation = EVP_PKEY_OP_DERIVE;
  return 1;
}

// Offers the peer to the method twice: p1 = 0 asks whether it is acceptable, p1 = 1 tells the
// method that it has been stored. The generic type and parameter checks run in between.
int EVP_PKEY_derive_set_peer(EVP_PKEY_CTX* ctx, EVP_PKEY* peer) {
  if (!has_method(ctx) ||
      (ctx->pmeth->derive == nullptr && ctx->pmeth->encrypt == nullptr &&
       ctx->pmeth->decrypt == nullptr) ||
      ctx->pmeth->ctrl == nullptr) {
    put_not_supported();
    return 0;
  }
  if (ctx->operation != EVP_PKEY_OP_DERIVE && ctx->operation != EVP_PKEY_OP_ENCRYPT &&
      ctx->operation != EVP_PKEY_OP_DECRYPT) {
    put_not_initialized();
    return 0;
  }
  const int asked = ctx->pmeth->ctrl(ctx, EVP_PKEY_CTRL_PEER_KEY, 0, peer);
  if (asked <= 0) {
    return 0;
  }
  if (asked == 2) {
    return 1;  // the method keeps the peer itself
  }
  if (ctx->pkey == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  if (ctx->pkey->type != peer->type) {
    TESSIL_PUT_ERROR(EVP, EVP_R_DIFFERENT_KEY_TYPES);
    return 0;
  }
  // -2 (the type cannot compare parameters) is accepted.
  if (!EVP_PKEY_missing_parameters(peer) && EVP_PKEY_cmp_parameters(ctx->pkey, peer) == 0) {
    TESSIL_PUT_ERROR(EVP, EVP_R_DIFFERENT_PARAMETERS);
    return 0;
  }
  // The old peer's reference is dropped, then the new pointer is held without one until the method
  // confirms it. That is why the failure branch only clears the field: freeing there would consume
  // the caller's reference.
  EVP_PKEY_free(ctx->peerkey);
  ctx->peerkey = peer;
  if (ctx->pmeth->ctrl(ctx, EVP_PKEY_CTRL_PEER_KEY, 1, peer) <= 0) {
    ctx->peerkey = nullptr;
    return 0;
  }
  EVP_PKEY_up_ref(peer);
  return 1;
}

int EVP_PKEY_derive(EVP_PKEY_CTX* ctx, uint8_t* key, size_t* out_key_len) {
  if (!has_method(ctx) || ctx->pmeth->derive == nullptr) {
    put_not_supported();
    return 0;
  }
  if (ctx->operation != EVP_PKEY_OP_DERIVE) {
    put_not_initialized();
    return 0;
  }
  return ctx->pmeth->derive(ctx, key, out_key_len);
}

int EVP_PKEY_keygen_init(EVP_PKEY_CTX* ctx) {
  if (!has_method(ctx) || ctx->pmeth->keygen == nullptr) {
    put_not_supported();
    return 0;
  }
  ctx->operation = EVP_PKEY_OP_KEYGEN;
  return 1;
}

int EVP_PKEY_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY** out_pkey) {
  if (!has_method(ctx) || ctx->pmeth->keygen == nullptr) {
    put_not_supported();
    return 0;
  }
  if (ctx->operation != EVP_PKEY_OP_KEYGEN) {
    put_not_initialized();
    return 0;
  }
  if (out_pkey == nullptr) {
    return 0;
  }
  // A null *out_pkey gets a new object; otherwise the caller's object is filled in place.
  if (*out_pkey == nullptr) {
    *out_pkey = EVP_PKEY_new();
    if (*out_pkey == nullptr) {
      TESSIL_PUT_ERROR(EVP, ERR_R_EVP_LIB);
      return 0;
    }
  }
  if (ctx->pmeth->keygen(ctx, *out_pkey) <= 0) {
    // Failure releases the object even if the caller supplied it, and nulls the pointer so that it
    // cannot be used or freed again.
    EVP_PKEY_free(*out_pkey);
    *out_pkey = nullptr;
    return 0;
  }
  return 1;
}

// KEM calls need no init step: ctx->operation is neither checked nor changed, and only the
// presence of the method hook decides.
int EVP_PKEY_encapsulate(EVP_PKEY_CTX* ctx, uint8_t* ciphertext, size_t* ciphertext_len,
                         uint8_t* shared_secret, size_t* shared_secret_len) {
  if (!has_method(ctx) || ctx->pmeth->encapsulate == nullptr) {
    put_not_supported();
    return 0;
  }
  return ctx->pmeth->encapsulate(ctx, ciphertext, ciphertext_len, shared_secret,
                                 shared_secret_len) != 0;
}

int EVP_PKEY_decapsulate(EVP_PKEY_CTX* ctx, uint8_t* shared_secret, size_t* shared_secret_len,
                         const uint8_t* ciphertext, size_t ciphertext_len) {
  if (!has_method(ctx) || ctx->pmeth->decapsulate == nullptr) {
    put_not_supported();
    return 0;
  }
  return ctx->pmeth->decapsulate(ctx, shared_secret, shared_secret_len, ciphertext,
                                 ciphertext_len) != 0;
}

TESSIL_END_NAMESPACE
