// Blinding of the private operation: the pair (r^e, r^-1) kept in Montgomery form and advanced
// by squaring, renewed every 32 uses, and the per-key cache that gives each concurrent private
// operation an object of its own.

#include <algorithm>
#include <cstring>

#include "tessil/crypto/core/rsa/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/ube/ube.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// A pair is used once right after its renewal and then 31 times after successive squarings.
constexpr unsigned kRenewalPeriod = 32;
constexpr unsigned kRenewNext = kRenewalPeriod - 1;

// A = r^e R and Ai = r^-1 R mod N for a fresh random r in [1, N).
int renew(BN_BLINDING* b, const BIGNUM* e, const BN_MONT_CTX* mont, BN_CTX* ctx) {
  int no_inverse;
  if (!BN_rand_range_ex(b->A, 1, &mont->N) ||
      // r R^-1, whose inverse r^-1 R is the Montgomery form of r^-1.
      !BN_from_montgomery(b->Ai, b->A, mont, ctx) ||
      !BN_mod_inverse_blinded(b->Ai, &no_inverse, b->Ai, mont, ctx) ||
      !BN_mod_exp_mont(b->A, b->A, e, &mont->N, ctx, mont) ||
      !BN_to_montgomery(b->A, b->A, mont, ctx)) {
    TESSIL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  if (rsa_blinding_renewed_for_testing != nullptr) {
    rsa_blinding_renewed_for_testing();
  }
  return 1;
}

}  // namespace

BN_BLINDING* BN_BLINDING_new() {
  auto* b = static_cast<BN_BLINDING*>(TESSIL_zalloc(sizeof(BN_BLINDING)));
  if (b == nullptr) {
    return nullptr;
  }
  b->A = BN_new();
  b->Ai = BN_new();
  if (b->A == nullptr || b->Ai == nullptr) {
    BN_BLINDING_free(b);
    return nullptr;
  }
  b->counter = kRenewNext;
  return b;
}

void BN_BLINDING_free(BN_BLINDING* b) {
  if (b == nullptr) {
    return;
  }
  BN_free(b->A);
  BN_free(b->Ai);
  TESSIL_free(b);
}

void BN_BLINDING_invalidate(BN_BLINDING* b) { b->counter = kRenewNext; }

int BN_BLINDING_convert(BIGNUM* n, BN_BLINDING* b, const BIGNUM* e, const BN_MONT_CTX* mont,
                        BN_CTX* ctx) {
  b->counter++;
  if (b->counter == kRenewalPeriod) {
    if (!renew(b, e, mont, ctx)) {
      b->counter = kRenewNext;
      return 0;
    }
    b->counter = 0;
  } else if (!BN_mod_mul_montgomery(b->A, b->A, b->A, mont, ctx) ||
             !BN_mod_mul_montgomery(b->Ai, b->Ai, b->Ai, mont, ctx)) {
    b->counter = kRenewNext;
    return 0;
  }
  return BN_mod_mul_montgomery(n, n, b->A, mont, ctx);
}

int BN_BLINDING_invert(BIGNUM* n, const BN_BLINDING* b, const BN_MONT_CTX* mont, BN_CTX* ctx) {
  return BN_mod_mul_montgomery(n, n, b->Ai, mont, ctx);
}

namespace {

// Grows the cache (under the write lock) and hands out its first new slot; null, the cache as
// it was, when an allocation fails.
BN_BLINDING* grow_cache(RSA* rsa, size_t* out_index) {
  const size_t old_num = rsa->num_blindings;
  const size_t new_num = old_num == 0 ? 1 : std::min(2 * old_num, MAX_BLINDINGS_PER_RSA);
  auto** blindings = static_cast<BN_BLINDING**>(TESSIL_calloc(new_num, sizeof(BN_BLINDING*)));
  auto* inuse = static_cast<unsigned char*>(TESSIL_zalloc(new_num));
  bool ok = blindings != nullptr && inuse != nullptr;
  if (ok) {
    tessil_memcpy(blindings, rsa->blindings, old_num * sizeof(BN_BLINDING*));
    tessil_memcpy(inuse, rsa->blindings_inuse, old_num);
    for (size_t i = old_num; ok && i < new_num; i++) {
      blindings[i] = BN_BLINDING_new();
      ok = blindings[i] != nullptr;
    }
  }
  if (!ok) {
    if (blindings != nullptr) {
      for (size_t i = old_num; i < new_num; i++) {
        BN_BLINDING_free(blindings[i]);
      }
    }
    TESSIL_free(blindings);
    TESSIL_free(inuse);
    return nullptr;
  }
  inuse[old_num] = 1;
  TESSIL_free(rsa->blindings);
  TESSIL_free(rsa->blindings_inuse);
  rsa->blindings = blindings;
  rsa->blindings_inuse = inuse;
  rsa->num_blindings = new_num;
  *out_index = old_num;
  return blindings[old_num];
}

}  // namespace

BN_BLINDING* rsa_blinding_get(RSA* rsa, size_t* out_index, BN_CTX*) {
  const uint64_t generation = CRYPTO_get_fork_generation();
  CRYPTO_MUTEX_lock_write(&rsa->lock);
  if (generation != rsa->blinding_fork_generation) {
    // The process was copied: no pair of the cache may be used again before it is renewed. A
    // slot still marked in use belonged to a thread of the parent that the child does not have;
    // it stays taken.
    for (size_t i = 0; i < rsa->num_blindings; i++) {
      BN_BLINDING_invalidate(rsa->blindings[i]);
    }
    rsa->blinding_fork_generation = generation;
  }
  BN_BLINDING* found = nullptr;
  const unsigned char* free_slot = static_cast<const unsigned char*>(
      rsa->num_blindings == 0 ? nullptr : std::memchr(rsa->blindings_inuse, 0, rsa->num_blindings));
  if (free_slot != nullptr) {
    const size_t index = static_cast<size_t>(free_slot - rsa->blindings_inuse);
    rsa->blindings_inuse[index] = 1;
    *out_index = index;
    found = rsa->blindings[index];
  } else if (rsa->num_blindings >= MAX_BLINDINGS_PER_RSA) {
    found = BN_BLINDING_new();
    *out_index = MAX_BLINDINGS_PER_RSA;
  } else {
    found = grow_cache(rsa, out_index);
  }
  CRYPTO_MUTEX_unlock_write(&rsa->lock);
  return found;
}

void rsa_blinding_release(RSA* rsa, BN_BLINDING* blinding, size_t index) {
  if (index == MAX_BLINDINGS_PER_RSA) {
    BN_BLINDING_free(blinding);
    return;
  }
  CRYPTO_MUTEX_lock_write(&rsa->lock);
  rsa->blindings_inuse[index] = 0;
  CRYPTO_MUTEX_unlock_write(&rsa->lock);
}

TESSIL_END_NAMESPACE
