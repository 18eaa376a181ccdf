#pragma once
// The library's concurrency primitives: reader-writer locks, once-only set-up, seven
// per-thread pointer slots with process-wide destructors, and saturating reference counts.
// Also the library-wide state queries.

#include <pthread.h>

#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

struct CRYPTO_MUTEX {
  pthread_rwlock_t lock;
};
// A lock in a global, initialised statically with CRYPTO_STATIC_MUTEX_INIT.
struct CRYPTO_STATIC_MUTEX {
  pthread_rwlock_t lock;
};
#define CRYPTO_STATIC_MUTEX_INIT \
  { PTHREAD_RWLOCK_INITIALIZER }

// A failing lock operation means corrupted lock state and ends the process.
void CRYPTO_MUTEX_init(CRYPTO_MUTEX* lock);
void CRYPTO_MUTEX_lock_read(CRYPTO_MUTEX* lock);
void CRYPTO_MUTEX_lock_write(CRYPTO_MUTEX* lock);
void CRYPTO_MUTEX_unlock_read(CRYPTO_MUTEX* lock);
void CRYPTO_MUTEX_unlock_write(CRYPTO_MUTEX* lock);
// Destroys the lock and returns the result of the destroy call.
int CRYPTO_MUTEX_cleanup(CRYPTO_MUTEX* lock);

void CRYPTO_STATIC_MUTEX_lock_read(CRYPTO_STATIC_MUTEX* lock);
void CRYPTO_STATIC_MUTEX_lock_write(CRYPTO_STATIC_MUTEX* lock);
void CRYPTO_STATIC_MUTEX_unlock_read(CRYPTO_STATIC_MUTEX* lock);
void CRYPTO_STATIC_MUTEX_unlock_write(CRYPTO_STATIC_MUTEX* lock);

using CRYPTO_once_t = pthread_once_t;
#define CRYPTO_ONCE_INIT PTHREAD_ONCE_INIT
// Runs `init` exactly once per flag across all threads; later callers wait until it finished.
void CRYPTO_once(CRYPTO_once_t* once, void (*init)());

// The per-thread slots and what holds them.
enum thread_local_data_t : unsigned {
  TESSIL_THREAD_LOCAL_ERR = 0,
  TESSIL_THREAD_LOCAL_UNUSED_1 = 1,
  TESSIL_THREAD_LOCAL_UNUSED_2 = 2,
  TESSIL_THREAD_LOCAL_UNUSED_3 = 3,
  TESSIL_THREAD_LOCAL_UNUSED_4 = 4,
  TESSIL_THREAD_LOCAL_RAND = 5,
  TESSIL_THREAD_LOCAL_UNUSED_6 = 6,
  NUM_TESSIL_THREAD_LOCALS = 7,
};
using thread_local_destructor_t = void (*)(void*);

// The calling thread's pointer in `slot`, or null.
void* CRYPTO_get_thread_local(thread_local_data_t slot);
// Stores `value` in the calling thread's slot and makes `destructor` the process-wide destructor
// of that slot. It runs at every thread's exit, with null on threads that never set the slot, so
// it must accept null. Returns 1; on failure destroys `value` at once and returns 0.
int CRYPTO_set_thread_local(thread_local_data_t slot, void* value,
                            thread_local_destructor_t destructor);

// Reference counts live inside their objects; creators set them to 1. A count at
// CRYPTO_REFCOUNT_MAX is saturated and its object is never freed.
using CRYPTO_refcount_t = uint32_t;
inline constexpr CRYPTO_refcount_t CRYPTO_REFCOUNT_MAX = 0xffffffff;
void CRYPTO_refcount_inc(CRYPTO_refcount_t* count);
// Subtracts one; true exactly when this call took the count from 1 to 0. A count of 0 ends the
// process (the object was released more often than it was referenced).
bool CRYPTO_refcount_dec_and_test_zero(CRYPTO_refcount_t* count);

// Does nothing: the library is set up when the program image is loaded.
void CRYPTO_library_init();
// The library is not a FIPS-validated build: both return 0.
int FIPS_mode();
int is_fips_build();

TESSIL_END_NAMESPACE
