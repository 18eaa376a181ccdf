/*
 * Builds the locks, one-time set-up, thread slots and reference counts on pthreads and atomic
 * operations. All slots of a thread sit in one array behind a single pthread key, made on first
 * use by either slot function. The destructors are shared by the whole process under their own
 * mutex, and are run over the array when a thread exits.
 */
#include <cstdlib>

#include "tessil/crypto/thread.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// A lock operation fails only on corrupted lock state.
void read_lock(pthread_rwlock_t* lock) { TESSIL_CHECK(pthread_rwlock_rdlock(lock) == 0); }
void write_lock(pthread_rwlock_t* lock) { TESSIL_CHECK(pthread_rwlock_wrlock(lock) == 0); }
void unlock(pthread_rwlock_t* lock) { TESSIL_CHECK(pthread_rwlock_unlock(lock) == 0); }

}  // namespace

void CRYPTO_MUTEX_init(CRYPTO_MUTEX* lock) {
  TESSIL_CHECK(pthread_rwlock_init(&lock->lock, nullptr) == 0);
}
void CRYPTO_MUTEX_lock_read(CRYPTO_MUTEX* lock) { read_lock(&lock->lock); }
void CRYPTO_MUTEX_lock_write(CRYPTO_MUTEX* lock) { write_lock(&lock->lock); }
void CRYPTO_MUTEX_unlock_read(CRYPTO_MUTEX* lock) { unlock(&lock->lock); }
void CRYPTO_MUTEX_unlock_write(CRYPTO_MUTEX* lock) { unlock(&lock->lock); }
// Unlike the other lock operations, a failure here goes back to the caller instead of ending the
// process.
int CRYPTO_MUTEX_cleanup(CRYPTO_MUTEX* lock) { return pthread_rwlock_destroy(&lock->lock); }

void CRYPTO_STATIC_MUTEX_lock_read(CRYPTO_STATIC_MUTEX* lock) { read_lock(&lock->lock); }
void CRYPTO_STATIC_MUTEX_lock_write(CRYPTO_STATIC_MUTEX* lock) { write_lock(&lock->lock); }
void CRYPTO_STATIC_MUTEX_unlock_read(CRYPTO_STATIC_MUTEX* lock) { unlock(&lock->lock); }
void CRYPTO_STATIC_MUTEX_unlock_write(CRYPTO_STATIC_MUTEX* lock) { unlock(&lock->lock); }

void CRYPTO_once(CRYPTO_once_t* once, void (*init)()) {
  TESSIL_CHECK(pthread_once(once, init) == 0);
}

namespace {

// The process-wide destructor of each slot, guarded by a plain mutex.
pthread_mutex_t g_destructors_lock = PTHREAD_MUTEX_INITIALIZER;
thread_local_destructor_t g_destructors[NUM_TESSIL_THREAD_LOCALS];

CRYPTO_once_t g_key_once = CRYPTO_ONCE_INIT;
pthread_key_t g_key;
// Written only inside the one-time set-up, so it may be read without a lock after CRYPTO_once
// returns.
bool g_key_created = false;

// Runs at a thread's exit with its slot array.
void thread_local_destructor(void* arg) {
  if (arg == nullptr) {
    return;
  }
  // The table is copied under the mutex and the destructors run after it is released. A destructor
  // that itself stores a thread-local value would otherwise block on the mutex its own thread
  // holds.
  thread_local_destructor_t destructors[NUM_TESSIL_THREAD_LOCALS];
  if (pthread_mutex_lock(&g_destructors_lock) != 0) {
    return;
  }
  for (unsigned i = 0; i < NUM_TESSIL_THREAD_LOCALS; i++) {
    destructors[i] = g_destructors[i];
  }
  pthread_mutex_unlock(&g_destructors_lock);

  auto** slots = static_cast<void**>(arg);
  for (unsigned i = 0; i < NUM_TESSIL_THREAD_LOCALS; i++) {
    if (destructors[i] != nullptr) {
      destructors[i](slots[i]);
    }
  }
  std::free(slots);
}

void thread_local_init() {
  // A once-function cannot return a result, so success is kept in a flag that both slot functions
  // check.
  g_key_created = pthread_key_create(&g_key, thread_local_destructor) == 0;
}

// A value that could not be stored is destroyed at once, so the caller never leaks it.
int set_failed(void* value, thread_local_destructor_t destructor) {
  if (destructor != nullptr) {
    destructor(value);
  }
  return 0;
}

}  // namespace

void* CRYPTO_get_thread_local(thread_local_data_t slot) {
  CRYPTO_once(&g_key_once, thread_local_init);
  if (!g_key_created) {
    return nullptr;
  }
  auto** slots = static_cast<void**>(pthread_getspecific(g_key));
  // This thread has stored nothing yet; reading does not allocate an array.
  if (slots == nullptr) {
    return nullptr;
  }
  return slots[slot];
}

int CRYPTO_set_thread_local(thread_local_data_t slot, void* value,
                            thread_local_destructor_t destructor) {
  CRYPTO_once(&g_key_once, thread_local_init);
  if (!g_key_created) {
    return set_failed(value, destructor);
  }
  auto** slots = static_cast<void**>(pthread_getspecific(g_key));
  if (slots == nullptr) {
    // Zeroed memory makes slots that were never set read as null.
    slots = static_cast<void**>(std::calloc(NUM_TESSIL_THREAD_LOCALS, sizeof(void*)));
    if (slots == nullptr) {
      return set_failed(value, destructor);
    }
    if (pthread_setspecific(g_key, slots) != 0) {
      // Without the key pointing to it, nothing could find this array again, so it is freed here.
      std::free(slots);
      return set_failed(value, destructor);
    }
  }
  if (pthread_mutex_lock(&g_destructors_lock) != 0) {
    return set_failed(value, destructor);
  }
  // The latest registration wins and also applies to values other threads have already stored in
  // this slot.
  g_destructors[slot] = destructor;
  pthread_mutex_unlock(&g_destructors_lock);
  // Needs no lock, as the array belongs to the calling thread. A pointer already in the slot is
  // overwritten without its destructor being run.
  slots[slot] = value;
  return 1;
}

void CRYPTO_refcount_inc(CRYPTO_refcount_t* count) {
  uint32_t expected = __atomic_load_n(count, __ATOMIC_SEQ_CST);
  // A failed exchange reloads `expected`, so each round tests the current value. A count of
  // 0xfffffffe still rises to the maximum, and from there it no longer changes.
  while (expected != CRYPTO_REFCOUNT_MAX) {
    if (__atomic_compare_exchange_n(count, &expected, expected + 1, /*weak=*/false,
                                    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
      break;
    }
  }
}

bool CRYPTO_refcount_dec_and_test_zero(CRYPTO_refcount_t* count) {
  uint32_t expected = __atomic_load_n(count, __ATOMIC_SEQ_CST);
  for (;;) {
    // Checked on every round, because another thread may have changed the count since the last
    // attempt.
    TESSIL_CHECK(expected != 0);
    if (expected == CRYPTO_REFCOUNT_MAX) {
      return false;
    }
    if (__atomic_compare_exchange_n(count, &expected, expected - 1, /*weak=*/false,
                                    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
      // After a successful exchange `expected` holds the old value: 1 means the count is now 0 and
      // gives true, while going from 2 to 1 gives false.
      return expected == 1;
    }
  }
}

void CRYPTO_library_init() {}

int FIPS_mode() { return 0; }

int is_fips_build() { return 0; }

TESSIL_END_NAMESPACE
