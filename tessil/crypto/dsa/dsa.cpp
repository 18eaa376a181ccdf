// The DSA key object, its check, parameter and key generation, signing and verification.

#include "tessil/crypto/dsa/dsa.hpp"

#include <cstring>
#include <initializer_list>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/rand/rand.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

CRYPTO_EX_DATA_CLASS g_ex_data_class = CRYPTO_EX_DATA_CLASS_INIT;

// Signing attempts before giving up on r = 0 or s = 0.
constexpr int kMaxSignIterations = 33;

// The Miller-Rabin rounds of parameter generation.
constexpr int kPrimeChecks = 50;

// Both cached contexts, made once under the key's lock.
int set_mont_contexts(const DSA* dsa, BN_CTX* ctx) {
  auto* d = const_cast<DSA*>(dsa);
  return BN_MONT_CTX_set_locked(&d->method_mont_p, &d->method_mont_lock, dsa->p, ctx) &&
         BN_MONT_CTX_set_locked(&d->method_mont_q, &d->method_mont_lock, dsa->q, ctx);
}

bool positive_odd(const BIGNUM* bn) {
  return !BN_is_negative(bn) && !BN_is_zero(bn) && BN_is_odd(bn);
}

// 1 <= v < bound.
bool in_range(const BIGNUM* v, const BIGNUM* bound) {
  return !BN_is_negative(v) && !BN_is_zero(v) && BN_ucmp(v, bound) < 0;
}

// 1 <= v < bound for a secret v: compared in time that depends on the widths only, and only the
// verdict made public.
bool secret_in_range(const BIGNUM* v, const BIGNUM* bound) {
  const BN_ULONG one = 1;
  const size_t width = static_cast<size_t>(v->width);
  const int below = bn_cmp_words_consttime(v->d, width, bound->d, static_cast<size_t>(bound->width));
  const int from_one = bn_cmp_words_consttime(v->d, width, &one, 1);
  int ok = (below < 0) & (from_one >= 0);
  bn_declassify(&ok, sizeof ok);
  return !BN_is_negative(v) && ok;
}

// The big-endian number of qsize bytes plus one, carries wrapping at the top.
void increment(uint8_t* buf, size_t len) {
  for (size_t i = len; i-- > 0;) {
    if (++buf[i] != 0) {
      break;
    }
  }
}

}  // namespace

DSA* DSA_new() {
  auto* dsa = static_cast<DSA*>(TESSIL_zalloc(sizeof(DSA)));
  if (dsa == nullptr) {
    return nullptr;
  }
  dsa->references = 1;
  CRYPTO_MUTEX_init(&dsa->method_mont_lock);
  CRYPTO_new_ex_data(&dsa->ex_data);
  return dsa;
}

void DSA_free(DSA* dsa) {
  if (dsa == nullptr || !CRYPTO_refcount_dec_and_test_zero(&dsa->references)) {
    return;
  }
  CRYPTO_free_ex_data(&g_ex_data_class, dsa, &dsa->ex_data);
  BN_clear_free(dsa->p);
  BN_clear_free(dsa->q);
  BN_clear_free(dsa->g);
  BN_clear_free(dsa->pub_key);
  BN_clear_free(dsa->priv_key);
  BN_MONT_CTX_free(dsa->method_mont_p);
  BN_MONT_CTX_free(dsa->method_mont_q);
  CRYPTO_MUTEX_cleanup(&dsa->method_mont_lock);
  TESSIL_free(dsa);
}

int DSA_up_ref(DSA* dsa) {
  CRYPTO_refcount_inc(&dsa->references);
  return 1;
}

DSA_SIG* DSA_SIG_new() { return static_cast<DSA_SIG*>(TESSIL_zalloc(sizeof(DSA_SIG))); }

void DSA_SIG_free(DSA_SIG* sig) {
  if (sig == nullptr) {
    return;
  }
  BN_free(sig->r);
  BN_free(sig->s);
  TESSIL_free(sig);
}

int dsa_check_key(const DSA* dsa) {
  if (dsa->p == nullptr || dsa->q == nullptr || dsa->g == nullptr) {
    TESSIL_PUT_ERROR(DSA, DSA_R_MISSING_PARAMETERS);
    return 0;
  }
  if (!positive_odd(dsa->p) || !positive_odd(dsa->q) || BN_cmp(dsa->q, dsa->p) >= 0 ||
      !in_range(dsa->g, dsa->p)) {
    TESSIL_PUT_ERROR(DSA, DSA_R_INVALID_PARAMETERS);
    return 0;
  }
  const unsigned q_bits = BN_num_bits(dsa->q);
  if (q_bits != 160 && q_bits != 224 && q_bits != 256) {
    TESSIL_PUT_ERROR(DSA, DSA_R_BAD_Q_VALUE);
    return 0;
  }
  if (BN_num_bits(dsa->p) > DSA_MAX_MODULUS_BITS) {
    TESSIL_PUT_ERROR(DSA, DSA_R_MODULUS_TOO_LARGE);
    return 0;
  }
  if ((dsa->pub_key != nullptr && !in_range(dsa->pub_key, dsa->p)) ||
      (dsa->priv_key != nullptr && !secret_in_range(dsa->priv_key, dsa->q))) {
    TESSIL_PUT_ERROR(DSA, DSA_R_INVALID_PARAMETERS);
    return 0;
  }
  return 1;
}

int dsa_internal_paramgen(DSA* dsa, size_t bits, const EVP_MD* evpmd, const uint8_t* seed_in,
                          size_t seed_len, int* out_counter, unsigned long* out_h,
                          BN_GENCB* cb) {
  if (bits > DSA_MAX_MODULUS_BITS) {
    TESSIL_PUT_ERROR(DSA, DSA_R_INVALID_PARAMETERS);
    return 0;
  }
  const size_t qsize = EVP_MD_size(evpmd);
  if (seed_in != nullptr && seed_len < qsize) {
    return 0;
  }
  uint8_t seed[EVP_MAX_MD_SIZE], buf[EVP_MAX_MD_SIZE], buf2[EVP_MAX_MD_SIZE], md[EVP_MAX_MD_SIZE];
  bool use_given_seed = seed_in != nullptr;
  if (use_given_seed) {
    std::memcpy(seed, seed_in, qsize);
  }
  // L: at least 512 bits, a multiple of 64; n: (L - 1) / 160 whatever the digest.
  if (bits < 512) {
    bits = 512;
  }
  bits = (bits + 63) / 64 * 64;
  const size_t n = (bits - 1) / 160;

  int ok = 0, counter = 0;
  unsigned long h = 1;
  BN_MONT_CTX* mont = nullptr;
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) {
    goto err;
  }
  BN_CTX_start(ctx);
  {
    BIGNUM* r0 = BN_CTX_get(ctx);
    BIGNUM* g = BN_CTX_get(ctx);
    BIGNUM* W = BN_CTX_get(ctx);
    BIGNUM* q = BN_CTX_get(ctx);
    BIGNUM* X = BN_CTX_get(ctx);
    BIGNUM* c = BN_CTX_get(ctx);
    BIGNUM* p = BN_CTX_get(ctx);
    BIGNUM* test = BN_CTX_get(ctx);
    if (test == nullptr || !BN_lshift(test, BN_value_one(), static_cast<int>(bits) - 1)) {
      goto err;
    }
    for (int m = 0;; m++) {
      // q: U = H(seed) xor H(seed + 1) with its top and bottom bits set.
      for (;;) {
        if (!BN_GENCB_call(cb, 0, m)) {
          goto err;
        }
        const bool seed_is_random = !use_given_seed;
        if (!use_given_seed) {
          RAND_bytes(seed, qsize);
        }
        use_given_seed = false;
        std::memcpy(buf, seed, qsize);
        std::memcpy(buf2, seed, qsize);
        increment(buf, qsize);
        if (!EVP_Digest(seed, qsize, md, nullptr, evpmd, nullptr) ||
            !EVP_Digest(buf, qsize, buf2, nullptr, evpmd, nullptr)) {
          goto err;
        }
        for (size_t i = 0; i < qsize; i++) {
          md[i] ^= buf2[i];
        }
        md[0] |= 0x80;
        md[qsize - 1] |= 0x01;
        if (BN_bin2bn(md, qsize, q) == nullptr) {
          goto err;
        }
        const int prime = BN_is_prime_fasttest_ex(q, kPrimeChecks, ctx, seed_is_random, cb);
        if (prime < 0) {
          goto err;
        }
        if (prime > 0) {
          break;
        }
        m++;
      }
      if (!BN_GENCB_call(cb, 2, 0) || !BN_GENCB_call(cb, 3, 0)) {
        goto err;
      }
      // p: candidates from seed + 2 on, 4096 of them for this q.
      bool found = false;
      for (counter = 0; counter < 4096; counter++) {
        if (counter != 0 && !BN_GENCB_call(cb, 0, counter)) {
          goto err;
        }
        BN_zero(W);
        for (size_t k = 0; k <= n; k++) {
          increment(buf, qsize);
          if (!EVP_Digest(buf, qsize, md, nullptr, evpmd, nullptr) ||
              BN_bin2bn(md, qsize, r0) == nullptr ||
              !BN_lshift(r0, r0, static_cast<int>(8 * qsize * k)) || !BN_add(W, W, r0)) {
            goto err;
          }
        }
        // X = (W mod 2^(L-1)) + 2^(L-1); p = X - (X mod 2q - 1).
        if (!BN_mask_bits(W, static_cast<int>(bits) - 1) || !BN_copy(X, W) ||
            !BN_add(X, X, test) || !BN_lshift1(r0, q) || !BN_nnmod(c, X, r0, ctx) ||
            !BN_sub(r0, c, BN_value_one()) || !BN_sub(p, X, r0)) {
          goto err;
        }
        if (BN_cmp(p, test) >= 0) {
          const int prime = BN_is_prime_fasttest_ex(p, kPrimeChecks, ctx, 1, cb);
          if (prime < 0) {
            goto err;
          }
          if (prime > 0) {
            found = true;
            break;
          }
        }
      }
      if (found) {
        break;
      }
      // 4096 candidates without a prime: a new q from a fresh seed.
    }
    if (!BN_GENCB_call(cb, 2, 1)) {
      goto err;
    }
    // g = h^((p - 1)/q) mod p for the first h from 2 that does not give 1.
    mont = BN_MONT_CTX_new_for_modulus(p, ctx);
    if (mont == nullptr || !BN_sub(r0, p, BN_value_one()) ||
        !BN_div(r0, nullptr, r0, q, ctx)) {
      goto err;
    }
    BIGNUM* test_h = test;  // reused: 2^(L-1) is no longer needed
    for (h = 2;; h++) {
      if (!BN_set_word(test_h, h) || !BN_mod_exp_mont(g, test_h, r0, p, ctx, mont)) {
        goto err;
      }
      if (!BN_is_one(g)) {
        break;
      }
    }
    if (!BN_GENCB_call(cb, 3, 1)) {
      goto err;
    }
    BIGNUM* new_p = BN_dup(p);
    BIGNUM* new_q = BN_dup(q);
    BIGNUM* new_g = BN_dup(g);
    if (new_p == nullptr || new_q == nullptr || new_g == nullptr) {
      BN_free(new_p);
      BN_free(new_q);
      BN_free(new_g);
      goto err;
    }
    BN_free(dsa->p);
    BN_free(dsa->q);
    BN_free(dsa->g);
    dsa->p = new_p;
    dsa->q = new_q;
    dsa->g = new_g;
    if (out_counter != nullptr) {
      *out_counter = counter;
    }
    if (out_h != nullptr) {
      *out_h = h;
    }
    ok = 1;
  }

err:
  if (ctx != nullptr) {
    BN_CTX_end(ctx);
    BN_CTX_free(ctx);
  }
  BN_MONT_CTX_free(mont);
  TESSIL_cleanse(seed, sizeof seed);
  return ok;
}

int DSA_generate_key(DSA* dsa) {
  if (!dsa_check_key(dsa)) {
    return 0;
  }
  int ok = 0;
  BIGNUM* priv_key = dsa->priv_key;
  BIGNUM* pub_key = dsa->pub_key;
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) {
    goto err;
  }
  if (priv_key == nullptr) {
    priv_key = BN_new();
  }
  if (pub_key == nullptr) {
    pub_key = BN_new();
  }
  if (priv_key == nullptr || pub_key == nullptr || !BN_rand_range_ex(priv_key, 1, dsa->q) ||
      !BN_MONT_CTX_set_locked(&dsa->method_mont_p, &dsa->method_mont_lock, dsa->p, ctx) ||
      !BN_mod_exp_mont_consttime(pub_key, dsa->g, priv_key, dsa->p, ctx, dsa->method_mont_p)) {
    goto err;
  }
  dsa->priv_key = priv_key;
  dsa->pub_key = pub_key;
  ok = 1;

err:
  if (dsa->pub_key == nullptr) {
    BN_free(pub_key);
  }
  if (dsa->priv_key == nullptr) {
    BN_free(priv_key);
  }
  BN_CTX_free(ctx);
  return ok;
}

namespace {

// m: the leftmost bytes of the digest, at most as many as q has, at q's width and reduced once
// (q has a whole number of bytes, so m < 2q), in constant time.
int digest_to_scalar(BIGNUM* m, const uint8_t* digest, size_t digest_len, const BIGNUM* q,
                     BN_CTX* ctx) {
  const size_t q_bytes = BN_num_bytes(q);
  const size_t width = static_cast<size_t>(q->width);
  if (BN_bin2bn(digest, digest_len < q_bytes ? digest_len : q_bytes, m) == nullptr ||
      !bn_resize_words(m, width)) {
    return 0;
  }
  BN_CTX_start(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  const bool ok = tmp != nullptr && bn_wexpand(tmp, width);
  if (ok) {
    bn_reduce_once_in_place(m->d, 0, q->d, tmp->d, width);
  }
  BN_CTX_end(ctx);
  return ok;
}

// One attempt's r and s from a fresh nonce; 1 (r or s may come out zero) or 0 on failure.
int sign_once(BIGNUM* r, BIGNUM* s, const uint8_t* digest, size_t digest_len, const DSA* dsa,
              BN_CTX* ctx) {
  BN_CTX_start(ctx);
  BIGNUM* k = BN_CTX_get(ctx);
  BIGNUM* kinv = BN_CTX_get(ctx);
  BIGNUM* m = BN_CTX_get(ctx);
  BIGNUM* xr = BN_CTX_get(ctx);
  const size_t width = static_cast<size_t>(dsa->q->width);
  int ok = 0;
  if (xr != nullptr && BN_rand_range_ex(k, 1, dsa->q) && set_mont_contexts(dsa, ctx)) {
    bn_secret(k->d, sizeof(BN_ULONG) * static_cast<size_t>(k->width));
    const BN_MONT_CTX* mont_q = dsa->method_mont_q;
    // r = (g^k mod p) mod q: the exponentiation in constant time; r is public.
    if (BN_mod_exp_mont_consttime(r, dsa->g, k, dsa->p, ctx, dsa->method_mont_p)) {
      bn_declassify(r->d, sizeof(BN_ULONG) * static_cast<size_t>(r->width));
      // kinv = k^(q - 2) mod q, in Montgomery form; m and x r mod q; s = (x r + m) kinv.
      ok = BN_nnmod(r, r, dsa->q, ctx) && bn_resize_words(r, width) &&
           bn_mod_inverse_prime(kinv, k, dsa->q, ctx, mont_q) &&
           bn_resize_words(kinv, width) && BN_to_montgomery(kinv, kinv, mont_q, ctx) &&
           digest_to_scalar(m, digest, digest_len, dsa->q, ctx) && BN_copy(xr, dsa->priv_key) &&
           bn_resize_words(xr, width) && BN_to_montgomery(xr, xr, mont_q, ctx) &&
           BN_mod_mul_montgomery(xr, xr, r, mont_q, ctx) &&
           bn_mod_add_consttime(s, xr, m, dsa->q, ctx) &&
           BN_mod_mul_montgomery(s, s, kinv, mont_q, ctx);
      if (ok) {
        bn_declassify(s->d, sizeof(BN_ULONG) * static_cast<size_t>(s->width));
      }
    }
  }
  // The nonce, its inverse, m and x r: cleared as they go back to the pool.
  for (BIGNUM* v : {k, kinv, m, xr}) {
    if (v != nullptr && v->d != nullptr) {
      TESSIL_cleanse(v->d, sizeof(BN_ULONG) * static_cast<size_t>(v->dmax));
    }
  }
  BN_CTX_end(ctx);
  return ok;
}

}  // namespace

DSA_SIG* DSA_do_sign(const uint8_t* digest, size_t digest_len, const DSA* dsa) {
  if (!dsa_check_key(dsa)) {
    return nullptr;
  }
  if (dsa->priv_key == nullptr) {
    TESSIL_PUT_ERROR(DSA, DSA_R_MISSING_PARAMETERS);
    return nullptr;
  }
  DSA_SIG* sig = DSA_SIG_new();
  BN_CTX* ctx = BN_CTX_new();
  if (sig == nullptr || ctx == nullptr || (sig->r = BN_new()) == nullptr ||
      (sig->s = BN_new()) == nullptr) {
    goto err;
  }
  for (int i = 0; i < kMaxSignIterations; i++) {
    if (!sign_once(sig->r, sig->s, digest, digest_len, dsa, ctx)) {
      goto err;
    }
    if (!BN_is_zero(sig->r) && !BN_is_zero(sig->s)) {
      BN_CTX_free(ctx);
      return sig;
    }
  }
  TESSIL_PUT_ERROR(DSA, DSA_R_TOO_MANY_ITERATIONS);
  BN_CTX_free(ctx);
  DSA_SIG_free(sig);
  return nullptr;

err:
  TESSIL_PUT_ERROR(DSA, ERR_R_BN_LIB);
  BN_CTX_free(ctx);
  DSA_SIG_free(sig);
  return nullptr;
}

int DSA_do_check_signature(int* out_valid, const uint8_t* digest, size_t digest_len,
                           const DSA_SIG* sig, const DSA* dsa) {
  *out_valid = 0;
  if (!dsa_check_key(dsa)) {
    return 0;
  }
  if (dsa->pub_key == nullptr) {
    TESSIL_PUT_ERROR(DSA, DSA_R_MISSING_PARAMETERS);
    return 0;
  }
  if (!in_range(sig->r, dsa->q) || !in_range(sig->s, dsa->q)) {
    return 1;
  }
  int ok = 0;
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) {
    TESSIL_PUT_ERROR(DSA, ERR_R_BN_LIB);
    return 0;
  }
  BN_CTX_start(ctx);
  BIGNUM* u1 = BN_CTX_get(ctx);
  BIGNUM* u2 = BN_CTX_get(ctx);
  BIGNUM* t1 = BN_CTX_get(ctx);
  // The leftmost (bits of q)/8 bytes of the digest.
  const size_t q_bytes = BN_num_bits(dsa->q) / 8;
  if (t1 == nullptr || BN_mod_inverse(u2, sig->s, dsa->q, ctx) == nullptr ||
      BN_bin2bn(digest, digest_len < q_bytes ? digest_len : q_bytes, u1) == nullptr ||
      !BN_mod_mul(u1, u1, u2, dsa->q, ctx) || !BN_mod_mul(u2, sig->r, u2, dsa->q, ctx) ||
      !BN_MONT_CTX_set_locked(&const_cast<DSA*>(dsa)->method_mont_p,
                              &const_cast<DSA*>(dsa)->method_mont_lock, dsa->p, ctx) ||
      !BN_mod_exp2_mont(t1, dsa->g, u1, dsa->pub_key, u2, dsa->p, ctx, dsa->method_mont_p) ||
      !BN_nnmod(u1, t1, dsa->q, ctx)) {
    TESSIL_PUT_ERROR(DSA, ERR_R_BN_LIB);
  } else {
    *out_valid = BN_ucmp(u1, sig->r) == 0;
    ok = 1;
  }
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return ok;
}

int DSA_do_verify(const uint8_t* digest, size_t digest_len, const DSA_SIG* sig, const DSA* dsa) {
  int valid = 0;
  if (!DSA_do_check_signature(&valid, digest, digest_len, sig, dsa)) {
    return -1;
  }
  return valid;
}

namespace {

// The DER length of a length field for `len` content bytes.
size_t der_len_len(size_t len) {
  size_t n = 1;
  if (len > 127) {
    for (size_t l = len; l != 0; l >>= 8) {
      n++;
    }
  }
  return n;
}

}  // namespace

int DSA_size(const DSA* dsa) {
  if (dsa->q == nullptr) {
    return 0;
  }
  const size_t o = BN_num_bytes(dsa->q);
  // Each INTEGER: a tag, its length and o + 1 content bytes; the SEQUENCE holds two.
  const size_t integer = 1 + der_len_len(o + 1) + o + 1;
  const size_t contents = 2 * integer;
  const size_t total = 1 + der_len_len(contents) + contents;
  return total > static_cast<size_t>(INT32_MAX) ? 0 : static_cast<int>(total);
}

TESSIL_END_NAMESPACE
