#pragma once
// The layout of a thread's error queue, for the queue itself and for tests that look inside it.

#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

inline constexpr unsigned ERR_NUM_ERRORS = 16;

struct err_error_st {
  const char* file;  // the reporter's static file name, not copied
  char* data;        // attached text, system allocator, or null
  uint32_t packed;
  uint16_t line;
  unsigned mark : 1;
};

struct err_state_st {
  err_error_st errors[ERR_NUM_ERRORS];
  // Index of the newest entry, and of the slot just before the oldest; equal when empty.
  uint32_t top;
  uint32_t bottom;
  // A text awaiting release (nothing in this library stores one).
  char* to_free;
};

// The calling thread's queue, created on first use; null when it cannot be created.
err_state_st* err_get_state();

TESSIL_END_NAMESPACE
