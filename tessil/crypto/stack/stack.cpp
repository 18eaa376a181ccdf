/*
 * Keeps an array of pointers that doubles as it fills. Every addition goes through
 * TESSIL_sk_insert, which makes room, places the pointer and clears the sorted flag. Failed
 * allocations come back as null or 0, and a null stack is accepted throughout. There is no locking
 * here, so threads sharing a stack must arrange their own.
 */
#include "tessil/crypto/stack/stack.hpp"

#include <cstring>

#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {
constexpr size_t kMinSize = 4;
constexpr size_t kMaxCount = 0x7fffffff;
}  // namespace

OPENSSL_STACK* TESSIL_sk_new(OPENSSL_sk_cmp_func comp) {
  auto* sk = static_cast<OPENSSL_STACK*>(TESSIL_zalloc(sizeof(OPENSSL_STACK)));
  if (sk == nullptr) {
    return nullptr;
  }
  sk->data = static_cast<void**>(TESSIL_calloc(kMinSize, sizeof(void*)));
  if (sk->data == nullptr) {
    TESSIL_free(sk);
    return nullptr;
  }
  // The count and the sorted flag are already 0 from the zeroed allocation.
  sk->comp = comp;
  sk->num_alloc = kMinSize;
  return sk;
}

OPENSSL_STACK* TESSIL_sk_new_null() { return TESSIL_sk_new(nullptr); }

size_t TESSIL_sk_num(const OPENSSL_STACK* sk) { return sk == nullptr ? 0 : sk->num; }

void* TESSIL_sk_value(const OPENSSL_STACK* sk, size_t i) {
  if (sk == nullptr || i >= sk->num) {
    return nullptr;
  }
  return sk->data[i];
}

size_t TESSIL_sk_insert(OPENSSL_STACK* sk, void* p, size_t where) {
  if (sk == nullptr) {
    return 0;
  }
  if (sk->num >= kMaxCount) {
    TESSIL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
    return 0;
  }
  // Grows while one slot is still free: with capacity 4, the fourth insertion sees 4 <= 3 + 1 and
  // doubles to 8.
  if (sk->num_alloc <= sk->num + 1) {
    // Double; if that overflows, try one more slot.
    size_t new_alloc = sk->num_alloc << 1;
    size_t alloc_size = new_alloc * sizeof(void*);
    // Unsigned arithmetic wraps silently, so dividing the byte size back reveals an overflow.
    if (new_alloc < sk->num_alloc || alloc_size / sizeof(void*) != new_alloc) {
      new_alloc = sk->num_alloc + 1;
      alloc_size = new_alloc * sizeof(void*);
    }
    if (new_alloc < sk->num_alloc || alloc_size / sizeof(void*) != new_alloc) {
      return 0;
    }
    // The result goes into a local first; if it is null, the stack keeps its old array and
    // contents.
    auto* data = static_cast<void**>(TESSIL_realloc(sk->data, alloc_size));
    if (data == nullptr) {
      return 0;
    }
    sk->data = data;
    sk->num_alloc = new_alloc;
  }
  if (where >= sk->num) {
    sk->data[sk->num] = p;
  } else {
    // The ranges overlap, hence memmove. With 5 elements and `where` 2, the three pointers at 2 to
    // 4 move to 3 to 5.
    std::memmove(&sk->data[where + 1], &sk->data[where], sizeof(void*) * (sk->num - where));
    sk->data[where] = p;
  }
  sk->num++;
  sk->sorted = 0;
  return sk->num;
}

size_t TESSIL_sk_push(OPENSSL_STACK* sk, void* p) { return TESSIL_sk_insert(sk, p, TESSIL_sk_num(sk)); }

void TESSIL_sk_free(OPENSSL_STACK* sk) {
  if (sk == nullptr) {
    return;
  }
  TESSIL_free(sk->data);
  TESSIL_free(sk);
}

void TESSIL_sk_pop_free_ex(OPENSSL_STACK* sk, OPENSSL_sk_call_free_func call_free_func,
                           OPENSSL_sk_free_func free_func) {
  if (sk == nullptr) {
    return;
  }
  for (size_t i = 0; i < sk->num; i++) {
    if (sk->data[i] != nullptr) {
      call_free_func(free_func, sk->data[i]);
    }
  }
  TESSIL_sk_free(sk);
}

OPENSSL_STACK* TESSIL_sk_dup(const OPENSSL_STACK* sk) {
  if (sk == nullptr) {
    return nullptr;
  }
  auto* ret = static_cast<OPENSSL_STACK*>(TESSIL_zalloc(sizeof(OPENSSL_STACK)));
  if (ret == nullptr) {
    return nullptr;
  }
  // Copies the full capacity, not just the used slots, so that num_alloc is also true of the copy.
  ret->data = static_cast<void**>(TESSIL_memdup(sk->data, sizeof(void*) * sk->num_alloc));
  if (ret->data == nullptr) {
    TESSIL_free(ret);
    return nullptr;
  }
  ret->num = sk->num;
  ret->sorted = sk->sorted;
  ret->num_alloc = sk->num_alloc;
  ret->comp = sk->comp;
  return ret;
}

TESSIL_END_NAMESPACE
