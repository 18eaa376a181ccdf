// The Diffie-Hellman key object, key generation and the shared secret.

#include "tessil/crypto/core/dh/dh.hpp"

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

// Implements the life of a reference-counted DH object and the two operations on it: making a key
// pair and deriving a shared secret. Both run dh_check_params_fast first, then fetch the
// Montgomery context for p, which is built on first use under a lock and kept in the object until
// DH_set0_pqg drops it. The public derivation functions share one checked exponentiation and
// differ only in how they write the result.
TESSIL_BEGIN_NAMESPACE

DH* DH_new() {
  auto* dh = static_cast<DH*>(TESSIL_zalloc(sizeof(DH)));
  if (dh == nullptr) {
    return nullptr;
  }
  CRYPTO_MUTEX_init(&dh->method_mont_p_lock);
  dh->references = 1;
  return dh;
}

void DH_free(DH* dh) {
  // Only the caller that drops the last reference goes on; for the others the object stays alive
  // and untouched.
  if (dh == nullptr || !CRYPTO_refcount_dec_and_test_zero(&dh->references)) {
    return;
  }
  BN_MONT_CTX_free(dh->method_mont_p);
  BN_clear_free(dh->p);
  BN_clear_free(dh->g);
  BN_clear_free(dh->q);
  BN_clear_free(dh->pub_key);
  BN_clear_free(dh->priv_key);
  CRYPTO_MUTEX_cleanup(&dh->method_mont_p_lock);
  TESSIL_free(dh);
}

int DH_up_ref(DH* dh) {
  CRYPTO_refcount_inc(&dh->references);
  return 1;
}

unsigned DH_bits(const DH* dh) { return BN_num_bits(dh->p); }

int DH_size(const DH* dh) { return static_cast<int>(BN_num_bytes(dh->p)); }

const BIGNUM* DH_get0_p(const DH* dh) { return dh->p; }
const BIGNUM* DH_get0_q(const DH* dh) { return dh->q; }
const BIGNUM* DH_get0_g(const DH* dh) { return dh->g; }
const BIGNUM* DH_get0_pub_key(const DH* dh) { return dh->pub_key; }

int DH_set0_pqg(DH* dh, BIGNUM* p, BIGNUM* q, BIGNUM* g) {
  // Tested before anything is stored, so on 0 the caller still owns all the numbers it passed.
  if ((dh->p == nullptr && p == nullptr) || (dh->g == nullptr && g == nullptr)) {
    return 0;
  }
  if (p != nullptr) {
    BN_free(dh->p);
    dh->p = p;
  }
  if (q != nullptr) {
    BN_free(dh->q);
    dh->q = q;
  }
  if (g != nullptr) {
    BN_free(dh->g);
    dh->g = g;
  }
  // p may have changed.
  BN_MONT_CTX_free(dh->method_mont_p);
  // A null pointer makes the next key operation build a context for the current p; the old one has
  // just been freed.
  dh->method_mont_p = nullptr;
  return 1;
}

int DH_generate_key(DH* dh) {
  if (!dh_check_params_fast(dh)) {
    return 0;
  }
  int ok = 0;
  // The work is done on local pointers, which may be the object's own numbers or new ones, and the
  // object's fields are set only on success.
  BIGNUM* priv_key = dh->priv_key;
  BIGNUM* pub_key = dh->pub_key;
  const bool new_priv = priv_key == nullptr;
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) {
    goto err;
  }
  if (new_priv) {
    priv_key = BN_new();
  }
  if (pub_key == nullptr) {
    pub_key = BN_new();
  }
  if (priv_key == nullptr || pub_key == nullptr ||
      !BN_MONT_CTX_set_locked(&dh->method_mont_p, &dh->method_mont_p_lock, dh->p, ctx)) {
    goto err;
  }
  if (new_priv) {
    if (dh->q != nullptr) {
      if (!BN_rand_range_ex(priv_key, 1, dh->q)) {
        goto err;
      }
    } else {
      BN_CTX_start(ctx);
      BIGNUM* bound = BN_CTX_get(ctx);
      const unsigned p_bits = BN_num_bits(dh->p);
      // A requested length below the bits of p - 1; otherwise (p - 1) / 2, that is p >> 1.
      const bool by_length = dh->priv_length != 0 && dh->priv_length < p_bits - 1;
      // The bound is exclusive and the draw starts at 1. With a 2048-bit p, priv_length 160 gives
      // the bound 2^160, while 2047 is not below 2047 and falls back to p >> 1.
      const bool drawn =
          bound != nullptr &&
          (by_length ? BN_lshift(bound, BN_value_one(), static_cast<int>(dh->priv_length))
                     : BN_rshift1(bound, dh->p)) &&
          BN_rand_range_ex(priv_key, 1, bound);
      BN_CTX_end(ctx);
      if (!drawn) {
        goto err;
      }
    }
  }
  if (!BN_mod_exp_mont_consttime(pub_key, dh->g, priv_key, dh->p, ctx, dh->method_mont_p)) {
    goto err;
  }
  dh->pub_key = pub_key;
  dh->priv_key = priv_key;
  ok = 1;

err:
  if (!ok) {
    TESSIL_PUT_ERROR(DH, ERR_R_BN_LIB);
    // A null field means the number was allocated here and never handed over, so it is freed; a
    // number the object already had stays with it.
    if (dh->pub_key == nullptr) {
      BN_free(pub_key);
    }
    if (dh->priv_key == nullptr) {
      BN_free(priv_key);
    }
  }
  BN_CTX_free(ctx);
  return ok;
}

namespace {

// shared = peers_key^priv_key mod p after the checks; 1 or 0 with the error queued. The result
// is refused when it is at most 1 or p - 1, a test made in constant time whose outcome alone is
// public.
int dh_compute_key(DH* dh, BIGNUM* shared, const BIGNUM* peers_key, BN_CTX* ctx) {
  if (!dh_check_params_fast(dh)) {
    return 0;
  }
  if (dh->priv_key == nullptr) {
    TESSIL_PUT_ERROR(DH, DH_R_NO_PRIVATE_VALUE);
    return 0;
  }
  int flags = 0;
  // DH_check_pub_key returns 1 even for a bad value, as long as its checks ran, so the flags must
  // be tested too.
  if (!DH_check_pub_key(dh, peers_key, &flags) || flags != 0) {
    TESSIL_PUT_ERROR(DH, DH_R_INVALID_PUBKEY);
    return 0;
  }
  BN_CTX_start(ctx);
  int ok = 0;
  BIGNUM* p_minus_1 = BN_CTX_get(ctx);
  // p - 1 is resized to the width of shared so that the constant-time comparison below works on
  // equal word counts.
  if (p_minus_1 == nullptr || !BN_copy(p_minus_1, dh->p) || !BN_sub_word(p_minus_1, 1) ||
      !BN_MONT_CTX_set_locked(&dh->method_mont_p, &dh->method_mont_p_lock, dh->p, ctx) ||
      !BN_mod_exp_mont_consttime(shared, peers_key, dh->priv_key, dh->p, ctx,
                                 dh->method_mont_p) ||
      !bn_resize_words(p_minus_1, static_cast<size_t>(shared->width))) {
    TESSIL_PUT_ERROR(DH, ERR_R_BN_LIB);
  } else {
    // Both tests yield masks joined with a bitwise OR, so no branch depends on which one matched.
    const BN_ULONG at_most_one = bn_less_than_word_mask(shared->d, static_cast<size_t>(shared->width), 2);
    const BN_ULONG is_p_minus_1 = 0 - static_cast<BN_ULONG>(BN_equal_consttime(shared, p_minus_1));
    int bad = (at_most_one | is_p_minus_1) != 0;
    bn_declassify(&bad, sizeof(bad));
    if (bad) {
      TESSIL_PUT_ERROR(DH, DH_R_INVALID_PUBKEY);
    } else {
      ok = 1;
    }
  }
  BN_CTX_end(ctx);
  return ok;
}

}  // namespace

int DH_compute_key(uint8_t* out, const BIGNUM* peers_key, DH* dh) {
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) {
    return -1;
  }
  BN_CTX_start(ctx);
  int ret = -1;
  BIGNUM* shared = BN_CTX_get(ctx);
  if (shared != nullptr && dh_compute_key(dh, shared, peers_key, ctx)) {
    // The length varies with the secret: with a 128-byte p, a secret whose top byte is zero is
    // written as 127 bytes or fewer.
    ret = static_cast<int>(BN_bn2bin(shared, out));
  }
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return ret;
}

int dh_compute_key_padded_no_self_test(uint8_t* out, const BIGNUM* peers_key, DH* dh) {
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) {
    return -1;
  }
  BN_CTX_start(ctx);
  int ret = -1;
  // The length comes from p alone, so leading zero bytes of the secret are kept and the return
  // value does not depend on it.
  const int size = DH_size(dh);
  BIGNUM* shared = BN_CTX_get(ctx);
  if (shared != nullptr && dh_compute_key(dh, shared, peers_key, ctx) &&
      BN_bn2bin_padded(out, static_cast<size_t>(size), shared)) {
    ret = size;
  }
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return ret;
}

int DH_compute_key_padded(uint8_t* out, const BIGNUM* peers_key, DH* dh) {
  return dh_compute_key_padded_no_self_test(out, peers_key, dh);
}

TESSIL_END_NAMESPACE
