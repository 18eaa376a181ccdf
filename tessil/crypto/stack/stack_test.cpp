// Pointer stacks, the hash-table lookup and per-object extra data.

#include "tessil/crypto/stack/stack.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tessil/crypto/ex_data/ex_data.hpp"
#include "tessil/crypto/lhash/lhash.hpp"

namespace {

using namespace tessil;

int values[8] = {0, 1, 2, 3, 4, 5, 6, 7};

std::vector<int> contents(const OPENSSL_STACK* sk) {
  std::vector<int> out;
  for (size_t i = 0; i < TESSIL_sk_num(sk); i++) out.push_back(*static_cast<int*>(TESSIL_sk_value(sk, i)));
  return out;
}

TEST(Stack, GrowthAndPositions) {
  OPENSSL_STACK* sk = TESSIL_sk_new_null();
  ASSERT_NE(sk, nullptr);
  EXPECT_EQ(sk->num_alloc, 4u);
  for (int i = 1; i <= 3; i++) EXPECT_EQ(TESSIL_sk_push(sk, &values[i]), static_cast<size_t>(i));
  EXPECT_EQ(sk->num_alloc, 4u);
  // Inserting far beyond the end appends; at 0 shifts everything up.
  EXPECT_EQ(TESSIL_sk_insert(sk, &values[4], 10), 4u);
  EXPECT_EQ(sk->num_alloc, 8u);  // the fourth element grew the array
  EXPECT_EQ(TESSIL_sk_insert(sk, &values[0], 0), 5u);
  EXPECT_EQ(contents(sk), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(TESSIL_sk_insert(sk, &values[7], 2), 6u);
  EXPECT_EQ(contents(sk), (std::vector<int>{0, 1, 7, 2, 3, 4}));
  EXPECT_EQ(TESSIL_sk_value(sk, 6), nullptr);
  EXPECT_EQ(TESSIL_sk_value(nullptr, 0), nullptr);
  EXPECT_EQ(TESSIL_sk_num(nullptr), 0u);
  EXPECT_EQ(TESSIL_sk_push(nullptr, &values[0]), 0u);
  sk->sorted = 1;
  TESSIL_sk_push(sk, &values[5]);
  EXPECT_EQ(sk->sorted, 0);

  OPENSSL_STACK* copy = TESSIL_sk_dup(sk);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->data, sk->data);
  EXPECT_EQ(copy->num_alloc, sk->num_alloc);
  EXPECT_EQ(contents(copy), contents(sk));
  EXPECT_EQ(TESSIL_sk_dup(nullptr), nullptr);
  TESSIL_sk_free(copy);
  TESSIL_sk_free(sk);
  TESSIL_sk_free(nullptr);
}

std::vector<int> released;
void release_int(void* p) { released.push_back(*static_cast<int*>(p)); }
void call_release(OPENSSL_sk_free_func f, void* p) { f(p); }

TEST(Stack, PopFreeSkipsNulls) {
  released.clear();
  OPENSSL_STACK* sk = TESSIL_sk_new_null();
  TESSIL_sk_push(sk, &values[1]);
  TESSIL_sk_push(sk, nullptr);
  TESSIL_sk_push(sk, &values[3]);
  TESSIL_sk_pop_free_ex(sk, call_release, release_int);
  EXPECT_EQ(released, (std::vector<int>{1, 3}));
  TESSIL_sk_pop_free_ex(nullptr, call_release, release_int);
}

uint32_t hash_int(const void* p) { return static_cast<uint32_t>(*static_cast<const int*>(p)); }
int cmp_int(const void* a, const void* b) { return *static_cast<const int*>(a) - *static_cast<const int*>(b); }
uint32_t call_hash(lhash_hash_func f, const void* p) { return f(p); }
int call_cmp(lhash_cmp_func f, const void* a, const void* b) { return f(a, b); }

TEST(Lhash, RetrieveWalksTheKeysChain) {
  // Two buckets: 2 and 4 chain in bucket 0, 1 and 3 in bucket 1.
  LHASH_ITEM i4{&values[4], nullptr}, i2{&values[2], &i4}, i3{&values[3], nullptr}, i1{&values[1], &i3};
  LHASH_ITEM* buckets[2] = {&i2, &i1};
  _LHASH lh{4, buckets, 2, 0, cmp_int, hash_int};
  for (int k : {1, 2, 3, 4}) {
    EXPECT_EQ(TESSIL_lh_retrieve(&lh, &k, call_hash, call_cmp), &values[k]) << k;
  }
  for (int k : {0, 5, 6}) EXPECT_EQ(TESSIL_lh_retrieve(&lh, &k, call_hash, call_cmp), nullptr) << k;
}

CRYPTO_EX_DATA_CLASS g_class = CRYPTO_EX_DATA_CLASS_INIT;
std::vector<std::pair<int, void*>> freed;
void free_slot(void*, void* ptr, CRYPTO_EX_DATA*, int index, long, void*) { freed.emplace_back(index, ptr); }

TEST(ExData, SlotsAndRelease) {
  CRYPTO_EX_DATA ad;
  CRYPTO_new_ex_data(&ad);
  EXPECT_EQ(ad.sk, nullptr);
  EXPECT_EQ(CRYPTO_get_ex_data(&ad, -1), nullptr);
  EXPECT_EQ(CRYPTO_get_ex_data(&ad, 0), nullptr);

  // Absent extra data: nothing to do and no lock taken (the lock is held for writing here; a
  // read lock from the same thread would fail and end the process).
  CRYPTO_STATIC_MUTEX_lock_write(&g_class.lock);
  CRYPTO_free_ex_data(&g_class, nullptr, &ad);
  CRYPTO_STATIC_MUTEX_unlock_write(&g_class.lock);

  // Two registered callbacks after one reserved index see the slots at indices 1 and 2.
  CRYPTO_EX_DATA_FUNCS f1{0, nullptr, free_slot}, f2{0, nullptr, free_slot}, none{0, nullptr, nullptr};
  g_class.meth = TESSIL_sk_new_null();
  g_class.num_reserved = 1;
  TESSIL_sk_push(g_class.meth, &f1);
  TESSIL_sk_push(g_class.meth, &none);
  TESSIL_sk_push(g_class.meth, &f2);
  ad.sk = TESSIL_sk_new_null();
  for (int i = 0; i < 3; i++) TESSIL_sk_push(ad.sk, &values[i]);
  EXPECT_EQ(CRYPTO_get_ex_data(&ad, 2), &values[2]);
  EXPECT_EQ(CRYPTO_get_ex_data(&ad, 3), nullptr);
  freed.clear();
  CRYPTO_free_ex_data(&g_class, nullptr, &ad);
  EXPECT_EQ(ad.sk, nullptr);
  // The third callback's slot (index 3) is missing: it gets null.
  EXPECT_EQ(freed, (std::vector<std::pair<int, void*>>{{1, &values[1]}, {3, nullptr}}));
  TESSIL_sk_free(g_class.meth);
  g_class.meth = nullptr;
  g_class.num_reserved = 0;
}

}  // namespace
