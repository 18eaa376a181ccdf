/*
 * Keeps a ring of recent errors for each thread, created on first use and held in a thread-local
 * slot. Reporting advances top and overwrites the entry there, attaching text changes the entry at
 * top, and peeking reads either end. The entry at bottom is never live, so 16 entries hold at most
 * 15 errors, and top equal to bottom means empty.
 */
#include "tessil/crypto/err/err.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "tessil/crypto/err/internal.hpp"
#include "tessil/crypto/format.hpp"
#include "tessil/crypto/thread.hpp"

// The queue's own storage comes from the system allocator, so that reporting an allocation
// failure of the library allocator cannot recurse.

TESSIL_BEGIN_NAMESPACE

namespace {

void err_clear(err_error_st* error) {
  std::free(error->data);
  std::memset(error, 0, sizeof(*error));
}

// Registered as the thread-local slot's destructor; it must release each entry's text before the
// block that holds the pointers.
void err_state_free(void* arg) {
  auto* state = static_cast<err_state_st*>(arg);
  if (state == nullptr) {
    return;
  }
  for (auto& error : state->errors) {
    std::free(error.data);
  }
  std::free(state->to_free);
  std::free(state);
}

}  // namespace

err_state_st* err_get_state() {
  auto* state = static_cast<err_state_st*>(CRYPTO_get_thread_local(TESSIL_THREAD_LOCAL_ERR));
  if (state != nullptr) {
    return state;
  }
  state = static_cast<err_state_st*>(std::calloc(1, sizeof(err_state_st)));
  if (state == nullptr) {
    return nullptr;
  }
  // On failure the slot's destructor has already freed the state.
  if (!CRYPTO_set_thread_local(TESSIL_THREAD_LOCAL_ERR, state, err_state_free)) {
    return nullptr;
  }
  return state;
}

void ERR_put_error(int library, int /*function*/, int reason, const char* file, unsigned line) {
  // Taken first: creating the queue may change errno.
  const int saved_errno = errno;
  err_state_st* state = err_get_state();
  if (state == nullptr) {
    return;
  }
  if (library == ERR_LIB_SYS && reason == 0) {
    reason = saved_errno;
  }
  state->top = (state->top + 1) % ERR_NUM_ERRORS;
  // From an empty queue, the first error lands in entry 1 and the sixteenth wraps to entry 0,
  // where it meets bottom; bottom then moves to 1, dropping the first error.
  if (state->top == state->bottom) {
    state->bottom = (state->bottom + 1) % ERR_NUM_ERRORS;
  }
  err_error_st* error = &state->errors[state->top];
  err_clear(error);
  error->file = file;
  error->line = static_cast<uint16_t>(line);
  error->packed = ERR_PACK(library, reason);
}

void ERR_add_error_dataf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = nullptr;
  int n = tessil_vasprintf_with(&text, tessil_format_system_allocator(), format, args);
  va_end(args);
  if (n < 0) {
    return;
  }
  err_state_st* state = err_get_state();
  if (state == nullptr || state->top == state->bottom) {
    std::free(text);
    return;
  }
  err_error_st* error = &state->errors[state->top];
  // The entry takes ownership of text, and an earlier text is replaced, not extended.
  std::free(error->data);
  error->data = text;
}

uint32_t ERR_peek_error() {
  err_state_st* state = err_get_state();
  if (state == nullptr || state->top == state->bottom) {
    return 0;
  }
  return state->errors[(state->bottom + 1) % ERR_NUM_ERRORS].packed;
}

uint32_t ERR_peek_last_error() {
  err_state_st* state = err_get_state();
  if (state == nullptr || state->top == state->bottom) {
    return 0;
  }
  return state->errors[state->top].packed;
}

void ERR_clear_error() {
  err_state_st* state = err_get_state();
  if (state == nullptr) {
    return;
  }
  // Live or not, each entry is visited, since an error dropped by the ring still owns its text
  // until its place is reused.
  for (auto& error : state->errors) {
    err_clear(&error);
  }
  state->top = 0;
  state->bottom = 0;
}

TESSIL_END_NAMESPACE
