/*
 * Looks up a key by reducing its hash modulo the bucket count, which must be non-zero, and walking
 * that bucket's chain; an empty bucket gives null.
 */
#include "tessil/crypto/lhash/lhash.hpp"

TESSIL_BEGIN_NAMESPACE

void* TESSIL_lh_retrieve(const _LHASH* lh, const void* data, lhash_hash_func_helper call_hash_func,
                         lhash_cmp_func_helper call_cmp_func) {
  const uint32_t hash = call_hash_func(lh->hash, data);
  for (const LHASH_ITEM* item = lh->buckets[hash % lh->num_buckets]; item != nullptr;
       item = item->next) {
    if (call_cmp_func(lh->comp, item->data, data) == 0) {
      return item->data;
    }
  }
  return nullptr;
}

TESSIL_END_NAMESPACE
