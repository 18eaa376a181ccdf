#pragma once
// The lookup side of a chained hash table.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

using lhash_cmp_func = int (*)(const void* a, const void* b);
using lhash_hash_func = uint32_t (*)(const void* a);
// Callers that let typed wrappers cast their own function types.
using lhash_hash_func_helper = uint32_t (*)(lhash_hash_func func, const void* a);
using lhash_cmp_func_helper = int (*)(lhash_cmp_func func, const void* a, const void* b);

struct lhash_item_st {
  void* data;
  lhash_item_st* next;
};
using LHASH_ITEM = lhash_item_st;

struct lhash_st {
  size_t num_items;
  LHASH_ITEM** buckets;
  size_t num_buckets;
  unsigned callback_depth;
  lhash_cmp_func comp;
  lhash_hash_func hash;
};
using _LHASH = lhash_st;

// The data of the first item in the key's chain that compares equal to it, or null.
void* TESSIL_lh_retrieve(const _LHASH* lh, const void* data, lhash_hash_func_helper call_hash_func,
                         lhash_cmp_func_helper call_cmp_func);

TESSIL_END_NAMESPACE
