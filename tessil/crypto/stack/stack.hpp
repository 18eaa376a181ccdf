#pragma once
// A growable array of untyped pointers. It owns its array, not the elements (unless a release
// function is passed to TESSIL_sk_pop_free_ex).

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

using OPENSSL_sk_cmp_func = int (*)(const void* const* a, const void* const* b);
using OPENSSL_sk_free_func = void (*)(void* ptr);
// Calls a release function of the caller's own type on one element.
using OPENSSL_sk_call_free_func = void (*)(OPENSSL_sk_free_func free_func, void* ptr);

struct stack_st {
  size_t num;
  void** data;  // a library block of num_alloc pointers
  int sorted;
  size_t num_alloc;
  OPENSSL_sk_cmp_func comp;
};
using OPENSSL_STACK = stack_st;

// Capacity 4.
OPENSSL_STACK* TESSIL_sk_new(OPENSSL_sk_cmp_func comp);
OPENSSL_STACK* TESSIL_sk_new_null();
size_t TESSIL_sk_num(const OPENSSL_STACK* sk);
void* TESSIL_sk_value(const OPENSSL_STACK* sk, size_t i);
// Inserts at `where` (at the end for any position at or beyond the count); the new count, or 0.
size_t TESSIL_sk_insert(OPENSSL_STACK* sk, void* p, size_t where);
size_t TESSIL_sk_push(OPENSSL_STACK* sk, void* p);
void TESSIL_sk_free(OPENSSL_STACK* sk);
// Releases every non-null element through `call_free_func(free_func, element)`, then the stack.
void TESSIL_sk_pop_free_ex(OPENSSL_STACK* sk, OPENSSL_sk_call_free_func call_free_func,
                           OPENSSL_sk_free_func free_func);
// A new stack sharing the elements.
OPENSSL_STACK* TESSIL_sk_dup(const OPENSSL_STACK* sk);

TESSIL_END_NAMESPACE
