#pragma once
// Per-object extra data: each object holds a stack of slot values; a class (one per key type)
// holds the registered release callbacks under a static lock.

#include <cstdint>

#include "tessil/crypto/internal.hpp"
#include "tessil/crypto/stack/stack.hpp"
#include "tessil/crypto/thread.hpp"

TESSIL_BEGIN_NAMESPACE

struct crypto_ex_data_st {
  OPENSSL_STACK* sk;  // slot values, or null when the object has none
};
using CRYPTO_EX_DATA = crypto_ex_data_st;

using CRYPTO_EX_free = void (*)(void* parent, void* ptr, CRYPTO_EX_DATA* ad, int index,
                                long argl, void* argp);

struct crypto_ex_data_func_st {
  long argl;
  void* argp;
  CRYPTO_EX_free free_func;
};
using CRYPTO_EX_DATA_FUNCS = crypto_ex_data_func_st;

struct crypto_ex_data_class_st {
  CRYPTO_STATIC_MUTEX lock;
  OPENSSL_STACK* meth;  // of CRYPTO_EX_DATA_FUNCS
  uint8_t num_reserved;
};
using CRYPTO_EX_DATA_CLASS = crypto_ex_data_class_st;

#define CRYPTO_EX_DATA_CLASS_INIT {CRYPTO_STATIC_MUTEX_INIT, nullptr, 0}

void CRYPTO_new_ex_data(CRYPTO_EX_DATA* ad);
void* CRYPTO_get_ex_data(const CRYPTO_EX_DATA* ad, int index);
// Runs the class's release callbacks (without its lock held) and frees the slots.
void CRYPTO_free_ex_data(CRYPTO_EX_DATA_CLASS* ex_data_class, void* obj, CRYPTO_EX_DATA* ad);

TESSIL_END_NAMESPACE
