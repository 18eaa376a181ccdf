// The operation table of key-encapsulation keys (type 970): key generation, encapsulation and
// decapsulation, each also seeded, and the choice of the parameter set.

#include <cstring>

#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/core/kem/kem.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/thread.hpp"

// Runs key-encapsulation operations by checking the caller's arguments and handing the work to the
// method table of a parameter set. Each operation first resolves the set through set_of, from the
// context or else from its key; key generation then builds a fresh KEM_KEY in generate_into, while
// encapsulation and decapsulation fetch the needed half of the bound key through checked_key.
// Operations that return data, or take a seed, also answer a length query when the buffers are
// null. A set can be chosen on a context only while it has no key, whereas EVP_PKEY_kem_set_params
// binds one to a key object.
TESSIL_BEGIN_NAMESPACE

namespace {

// The zeroed data has a null `kem`, which set_of reads as no choice made, so it turns to the key.
int pkey_kem_init(EVP_PKEY_CTX* ctx) {
  auto* data = static_cast<KEM_PKEY_CTX*>(TESSIL_zalloc(sizeof(KEM_PKEY_CTX)));
  if (data == nullptr) {
    return 0;
  }
  ctx->data = data;
  return 1;
}

void pkey_kem_cleanup(EVP_PKEY_CTX* ctx) {
  // Only the context data is freed; the parameter set it points to is borrowed.
  TESSIL_free(ctx->data);
  ctx->data = nullptr;
}

// The context's chosen set, else its key's; null with (6, 124) when there is neither (a key
// object without a KEM key names no set either).
const KEM* set_of(const EVP_PKEY_CTX* ctx) {
  const auto* data = static_cast<const KEM_PKEY_CTX*>(ctx->data);
  if (data != nullptr && data->kem != nullptr) {
    return data->kem;
  }
  // The type is tested before `kem_key` is dereferenced, because a key object of another type
  // keeps a different struct behind its key pointer.
  if (ctx->pkey == nullptr || ctx->pkey->type != EVP_PKEY_KEM ||
      ctx->pkey->pkey.kem_key == nullptr || ctx->pkey->pkey.kem_key->kem == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return nullptr;
  }
  return ctx->pkey->pkey.kem_key->kem;
}

// The context's key, which must exist and be a KEM key (else (6, 126)), holding the public
// (resp. secret) half (else (6, 120)).
enum class half { public_key, secret_key };

const KEM_KEY* checked_key(const EVP_PKEY_CTX* ctx, half needed) {
  if (ctx->pkey == nullptr || ctx->pkey->pkey.kem_key == nullptr ||
      ctx->pkey->type != EVP_PKEY_KEM) {
    TESSIL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_INITIALIZED);
    return nullptr;
  }
  const KEM_KEY* key = ctx->pkey->pkey.kem_key;
  // A key object may hold just one half, for example after import of a raw public key, so the half
  // is tested per operation: public to encapsulate, secret to decapsulate.
  if ((needed == half::public_key ? key->public_key : key->secret_key) == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return nullptr;
  }
  return key;
}

// A key of `kem` made by `generate` (given the bound key and both capacities) goes into pkey.
template <typename Generate>
int generate_into(EVP_PKEY* pkey, const KEM* kem, Generate generate) {
  KEM_KEY* key = KEM_KEY_new();
  size_t public_len = kem->public_key_len;
  size_t secret_len = kem->secret_key_len;
  // The order matters: KEM_KEY_init binds the set and prepares the key, `generate` writes into its
  // two halves, and only a finished key is assigned. A failure at any step leaves `pkey` without
  // the new key, which is then freed here.
  if (key == nullptr || !KEM_KEY_init(key, kem) ||
      !generate(key, &public_len, &secret_len) || !EVP_PKEY_assign(pkey, EVP_PKEY_KEM, key)) {
    KEM_KEY_free(key);
    return 0;
  }
  return 1;
}

bool has_data(const EVP_PKEY_CTX* ctx) { return ctx != nullptr && ctx->data != nullptr; }

int pkey_kem_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  if (!has_data(ctx)) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const KEM* kem = set_of(ctx);
  if (kem == nullptr) {
    return 0;
  }
  // This entry point has no length query; generate_into supplies both capacities from the set.
  return generate_into(pkey, kem, [kem](KEM_KEY* key, size_t* public_len, size_t* secret_len) {
    return kem->method->keygen(key->public_key, public_len, key->secret_key, secret_len);
  });
}

int pkey_kem_keygen_deterministic(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey, uint8_t* seed,
                                  size_t* seed_len) {
  if (!has_data(ctx)) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const KEM* kem = set_of(ctx);
  if (kem == nullptr) {
    return 0;
  }
  if (seed_len == nullptr) {
    TESSIL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // With no seed this is a query: it reports the seed length and returns before `pkey` is used.
  if (seed == nullptr) {
    *seed_len = kem->keygen_seed_len;
    return 1;
  }
  // The method is given the seed without a length, so the size must match exactly; a longer seed
  // is refused as well.
  if (*seed_len != kem->keygen_seed_len) {
    TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  return generate_into(pkey, kem, [kem, seed](KEM_KEY* key, size_t* public_len,
                                              size_t* secret_len) {
    return kem->method->keygen_deterministic(key->public_key, public_len, key->secret_key,
                                             secret_len, seed);
  });
}

int pkey_kem_encapsulate(EVP_PKEY_CTX* ctx, uint8_t* ciphertext, size_t* ciphertext_len,
                         uint8_t* shared_secret, size_t* shared_secret_len) {
  const KEM* kem = set_of(ctx);
  if (kem == nullptr) {
    return 0;
  }
  // Every length is written, so each pointer is tested as the seeded form tests them.
  if (ciphertext_len == nullptr || shared_secret_len == nullptr) {
    TESSIL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // The query needs only a parameter set. The key is checked further down, so sizes can be asked
  // for on a context that has no key yet.
  if (ciphertext == nullptr && shared_secret == nullptr) {
    *ciphertext_len = kem->ciphertext_len;
    *shared_secret_len = kem->shared_secret_len;
    return 1;
  }
  // Both being null was handled above, so this catches a call that gives just one of the two
  // buffers.
  if (ciphertext == nullptr || shared_secret == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  if (*ciphertext_len < kem->ciphertext_len || *shared_secret_len < kem->shared_secret_len) {
    TESSIL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  const KEM_KEY* key = checked_key(ctx, half::public_key);
  if (key == nullptr) {
    return 0;
  }
  // The method gets local lengths, so the caller's values change only after it has succeeded.
  size_t ct_len = kem->ciphertext_len;
  size_t ss_len = kem->shared_secret_len;
  if (!kem->method->encaps(ciphertext, &ct_len, shared_secret, &ss_len, key->public_key)) {
    return 0;
  }
  *ciphertext_len = kem->ciphertext_len;
  *shared_secret_len = kem->shared_secret_len;
  return 1;
}

int pkey_kem_encapsulate_deterministic(EVP_PKEY_CTX* ctx, uint8_t* ciphertext,
                                       size_t* ciphertext_len, uint8_t* shared_secret,
                                       size_t* shared_secret_len, const uint8_t* seed,
                                       size_t* seed_len) {
  if (!has_data(ctx)) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const KEM* kem = set_of(ctx);
  if (kem == nullptr) {
    return 0;
  }
  if (shared_secret_len == nullptr || seed_len == nullptr || ciphertext_len == nullptr) {
    TESSIL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (ciphertext == nullptr && shared_secret == nullptr) {
    // A size query must leave out all three buffers. A seed without outputs is treated as an
    // incomplete call, not as a query.
    if (seed != nullptr) {
      TESSIL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
      return 0;
    }
    *ciphertext_len = kem->ciphertext_len;
    *shared_secret_len = kem->shared_secret_len;
    *seed_len = kem->encaps_seed_len;
    return 1;
  }
  if (shared_secret == nullptr || seed == nullptr || ciphertext == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  // Output buffers may be larger than needed, but the seed checked next must have exactly the
  // set's length.
  if (*ciphertext_len < kem->ciphertext_len || *shared_secret_len < kem->shared_secret_len) {
    TESSIL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  if (*seed_len != kem->encaps_seed_len) {
    TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_PARAMETERS);
    return 0;
  }
  const KEM_KEY* key = checked_key(ctx, half::public_key);
  if (key == nullptr) {
    return 0;
  }
  size_t ct_len = kem->ciphertext_len;
  size_t ss_len = kem->shared_secret_len;
  if (!kem->method->encaps_deterministic(ciphertext, &ct_len, shared_secret, &ss_len,
                                         key->public_key, seed)) {
    return 0;
  }
  *ciphertext_len = kem->ciphertext_len;
  *shared_secret_len = kem->shared_secret_len;
  return 1;
}

int pkey_kem_decapsulate(EVP_PKEY_CTX* ctx, uint8_t* shared_secret, size_t* shared_secret_len,
                         const uint8_t* ciphertext, size_t ciphertext_len) {
  const KEM* kem = set_of(ctx);
  if (kem == nullptr) {
    return 0;
  }
  // Unlike encapsulation, the query here depends on the output buffer alone; the ciphertext
  // arguments are ignored in that case.
  if (shared_secret_len == nullptr) {
    TESSIL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (shared_secret == nullptr) {
    *shared_secret_len = kem->shared_secret_len;
    return 1;
  }
  // The ciphertext must have exactly the set's length, because `decaps` is not told how long it
  // is. The output buffer only has to be large enough, and both faults give the same error.
  if (ciphertext_len != kem->ciphertext_len || *shared_secret_len < kem->shared_secret_len) {
    TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  if (ciphertext == nullptr) {
    TESSIL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // Decapsulation needs the secret half, so a key object made from a raw public key is turned away
  // here.
  const KEM_KEY* key = checked_key(ctx, half::secret_key);
  if (key == nullptr) {
    return 0;
  }
  size_t ss_len = kem->shared_secret_len;
  if (!kem->method->decaps(shared_secret, &ss_len, ciphertext, key->secret_key)) {
    return 0;
  }
  *shared_secret_len = kem->shared_secret_len;
  return 1;
}

// One shared table, filled on first use under the once flag and handed out by address from then
// on.
EVP_PKEY_METHOD kem_pkey_meth;
CRYPTO_once_t kem_pkey_meth_once = CRYPTO_ONCE_INIT;

void EVP_PKEY_kem_pkey_meth_init() {
  // Hooks not assigned below stay null.
  kem_pkey_meth = {};
  kem_pkey_meth.pkey_id = EVP_PKEY_KEM;
  kem_pkey_meth.init = pkey_kem_init;
  kem_pkey_meth.cleanup = pkey_kem_cleanup;
  kem_pkey_meth.keygen = pkey_kem_keygen;
  kem_pkey_meth.keygen_deterministic = pkey_kem_keygen_deterministic;
  kem_pkey_meth.encapsulate_deterministic = pkey_kem_encapsulate_deterministic;
  kem_pkey_meth.encapsulate = pkey_kem_encapsulate;
  kem_pkey_meth.decapsulate = pkey_kem_decapsulate;
}

}  // namespace

const EVP_PKEY_METHOD* EVP_PKEY_kem_pkey_meth() {
  // CRYPTO_once lets concurrent first callers wait until the table is complete, so none of them
  // gets it half filled.
  CRYPTO_once(&kem_pkey_meth_once, EVP_PKEY_kem_pkey_meth_init);
  return &kem_pkey_meth;
}

int EVP_PKEY_kem_set_params(EVP_PKEY* pkey, int nid) {
  const KEM* kem = KEM_find_kem_by_nid(nid);
  if (kem == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  // The type is set before the key is allocated, so a failed allocation leaves a KEM object
  // without a key, a state that set_of and checked_key both test for.
  evp_pkey_set_method(pkey, &kem_asn1_meth);
  KEM_KEY* key = KEM_KEY_new();
  if (key == nullptr) {
    return 0;
  }
  // Only the set is recorded here. Key bytes are stored afterwards, as
  // EVP_PKEY_kem_new_raw_public_key does.
  key->kem = kem;
  pkey->pkey.kem_key = key;
  return 1;
}

int EVP_PKEY_CTX_kem_set_params(EVP_PKEY_CTX* ctx, int nid) {
  if (ctx == nullptr || ctx->data == nullptr) {
    TESSIL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // The data of another key type's context is not a KEM_PKEY_CTX: never write into it.
  if (ctx->pmeth == nullptr || ctx->pmeth->pkey_id != EVP_PKEY_KEM) {
    TESSIL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  // set_of prefers the context's choice over the key's, so accepting one here could pair a key
  // with the lengths and methods of a different set.
  if (ctx->pkey != nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);  // the set comes from the key
    return 0;
  }
  const KEM* kem = KEM_find_kem_by_nid(nid);
  if (kem == nullptr) {
    TESSIL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  // From now on set_of returns this set, which is how key generation on a context without a key
  // learns what to make.
  static_cast<KEM_PKEY_CTX*>(ctx->data)->kem = kem;
  return 1;
}

EVP_PKEY* EVP_PKEY_kem_new_raw_public_key(int nid, const uint8_t* in, size_t len) {
  if (in == nullptr) {
    TESSIL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  EVP_PKEY* pkey = EVP_PKEY_new();
  if (pkey == nullptr) {
    return nullptr;
  }
  // The set has to be bound first, since the expected key length is read from it.
  if (!EVP_PKEY_kem_set_params(pkey, nid)) {
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  // KEM_KEY_set_raw_public_key takes no length, so this test is what ties the caller's buffer to
  // the size of the set.
  if (len != pkey->pkey.kem_key->kem->public_key_len) {
    TESSIL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  if (!KEM_KEY_set_raw_public_key(pkey->pkey.kem_key, in)) {
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  return pkey;
}

TESSIL_END_NAMESPACE
