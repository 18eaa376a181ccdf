/*
 * Looks up an object's extra-data slots and releases them at the end of its life. The class's
 * callback list is copied under the read lock and walked after unlocking, so a callback may take
 * that lock itself.
 */
#include "tessil/crypto/ex_data/ex_data.hpp"

TESSIL_BEGIN_NAMESPACE

void CRYPTO_new_ex_data(CRYPTO_EX_DATA* ad) { ad->sk = nullptr; }

void* CRYPTO_get_ex_data(const CRYPTO_EX_DATA* ad, int index) {
  if (index < 0) {
    return nullptr;
  }
  return TESSIL_sk_value(ad->sk, static_cast<size_t>(index));
}

void CRYPTO_free_ex_data(CRYPTO_EX_DATA_CLASS* ex_data_class, void* obj, CRYPTO_EX_DATA* ad) {
  if (ad->sk == nullptr) {
    return;
  }
  OPENSSL_STACK* funcs = nullptr;
  CRYPTO_STATIC_MUTEX_lock_read(&ex_data_class->lock);
  const size_t count = TESSIL_sk_num(ex_data_class->meth);
  // Keeps the int index computed below from overflowing.
  TESSIL_CHECK(count + ex_data_class->num_reserved <= 0x7fffffff);
  if (count > 0) {
    funcs = TESSIL_sk_dup(ex_data_class->meth);
  }
  CRYPTO_STATIC_MUTEX_unlock_read(&ex_data_class->lock);
  if (count > 0 && funcs == nullptr) {
    return;
  }
  for (size_t i = 0; i < TESSIL_sk_num(funcs); i++) {
    auto* func = static_cast<CRYPTO_EX_DATA_FUNCS*>(TESSIL_sk_value(funcs, i));
    if (func->free_func != nullptr) {
      // Reserved slots come first and have no callback: with num_reserved 1, callback 0 gets slot
      // 1.
      const int index = static_cast<int>(i) + ex_data_class->num_reserved;
      func->free_func(obj, CRYPTO_get_ex_data(ad, index), ad, index, func->argl, func->argp);
    }
  }
  TESSIL_sk_free(funcs);
  TESSIL_sk_free(ad->sk);
  ad->sk = nullptr;
}

TESSIL_END_NAMESPACE
