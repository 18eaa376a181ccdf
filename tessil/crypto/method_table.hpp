#pragma once
// Process-wide method records (digests, AEADs, key types, ...), filled once under a once flag on
// the first call of their getter and never changed afterwards; callers compare them by address.
//
//   TESSIL_DEFINE_METHOD_FUNCTION(EVP_MD, EVP_sha256) {
//     out->type = NID_sha256;
//     ...
//   }
//
// defines `const EVP_MD* EVP_sha256()`, which returns the same pointer for the whole process.

#include "tessil/crypto/thread.hpp"

#define TESSIL_DEFINE_METHOD_FUNCTION(type, name)                       \
  static type name##_storage;                                           \
  static ::tessil::CRYPTO_once_t name##_once = CRYPTO_ONCE_INIT;        \
  static void name##_init(type* out);                                   \
  static void name##_do_init() { name##_init(&name##_storage); }        \
  const type* name() {                                                  \
    ::tessil::CRYPTO_once(&name##_once, name##_do_init);                \
    return &name##_storage;                                             \
  }                                                                     \
  static void name##_init(type* out)
