// The RSA key object: creation with its method, reference counts, sizes and the release of the
// cached values.

#include <cstring>
#include <initializer_list>

#include "tessil/crypto/core/rsa/internal.hpp"
#include "tessil/crypto/engine/engine.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

CRYPTO_EX_DATA_CLASS g_rsa_ex_data_class = CRYPTO_EX_DATA_CLASS_INIT;

namespace {

RSA_METHOD default_method;
CRYPTO_once_t default_method_once = CRYPTO_ONCE_INIT;

void init_default_method() { std::memset(&default_method, 0, sizeof(default_method)); }

}  // namespace

const RSA_METHOD* RSA_get_default_method() {
  CRYPTO_once(&default_method_once, init_default_method);
  return &default_method;
}

RSA* RSA_new() { return RSA_new_method(nullptr); }

RSA* RSA_new_method(const ENGINE* engine) {
  auto* rsa = static_cast<RSA*>(TESSIL_zalloc(sizeof(RSA)));
  if (rsa == nullptr) {
    return nullptr;
  }
  if (engine != nullptr) {
    rsa->meth = ENGINE_get_RSA(engine);
  }
  if (rsa->meth == nullptr) {
    rsa->meth = RSA_get_default_method();
  }
  rsa->references = 1;
  rsa->flags = rsa->meth->flags;
  CRYPTO_MUTEX_init(&rsa->lock);
  CRYPTO_new_ex_data(&rsa->ex_data);
  if (rsa->meth->init != nullptr && !rsa->meth->init(rsa)) {
    CRYPTO_free_ex_data(&g_rsa_ex_data_class, rsa, &rsa->ex_data);
    CRYPTO_MUTEX_cleanup(&rsa->lock);
    TESSIL_free(rsa);
    return nullptr;
  }
  return rsa;
}

void RSA_free(RSA* rsa) {
  if (rsa == nullptr || !CRYPTO_refcount_dec_and_test_zero(&rsa->references)) {
    return;
  }
  if (rsa->meth->finish != nullptr) {
    rsa->meth->finish(rsa);
  }
  CRYPTO_free_ex_data(&g_rsa_ex_data_class, rsa, &rsa->ex_data);
  for (BIGNUM* bn : {rsa->n, rsa->e, rsa->d, rsa->p, rsa->q, rsa->dmp1, rsa->dmq1, rsa->iqmp}) {
    BN_free(bn);
  }
  RSASSA_PSS_PARAMS_free(rsa->pss);
  rsa_invalidate_key(rsa);
  CRYPTO_MUTEX_cleanup(&rsa->lock);
  TESSIL_free(rsa);
}

int RSA_up_ref(RSA* rsa) {
  CRYPTO_refcount_inc(&rsa->references);
  return 1;
}

unsigned RSA_bits(const RSA* rsa) { return BN_num_bits(rsa->n); }

size_t rsa_default_size(const RSA* rsa) { return BN_num_bytes(rsa->n); }

unsigned RSA_size(const RSA* rsa) {
  const size_t size = rsa->meth->size != nullptr ? rsa->meth->size(rsa) : rsa_default_size(rsa);
  return static_cast<unsigned>(size);
}

int RSA_is_opaque(const RSA* rsa) {
  return rsa->meth != nullptr && (rsa->meth->flags & RSA_FLAG_OPAQUE) != 0;
}

void rsa_invalidate_key(RSA* rsa) {
  rsa->private_key_frozen = 0;
  BN_MONT_CTX_free(rsa->mont_n);
  BN_MONT_CTX_free(rsa->mont_p);
  BN_MONT_CTX_free(rsa->mont_q);
  rsa->mont_n = rsa->mont_p = rsa->mont_q = nullptr;
  BN_free(rsa->d_fixed);
  BN_free(rsa->dmp1_fixed);
  BN_free(rsa->dmq1_fixed);
  BN_free(rsa->iqmp_mont);
  rsa->d_fixed = rsa->dmp1_fixed = rsa->dmq1_fixed = rsa->iqmp_mont = nullptr;
  for (size_t i = 0; i < rsa->num_blindings; i++) {
    BN_BLINDING_free(rsa->blindings[i]);
  }
  TESSIL_free(rsa->blindings);
  TESSIL_free(rsa->blindings_inuse);
  rsa->blindings = nullptr;
  rsa->blindings_inuse = nullptr;
  rsa->num_blindings = 0;
  rsa->blinding_fork_generation = 0;
}

TESSIL_END_NAMESPACE
