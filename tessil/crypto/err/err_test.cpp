/*
 * Exercises the error queue through its public calls and, for fields those calls do not return, by
 * looking at the thread's state directly. The cases cover packing, errno capture, eviction from
 * the ring, attached text and separation between threads. Expected codes are written as literal
 * numbers or built with ERR_PACK.
 */
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/fixtures.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "tessil/crypto/err/internal.hpp"

namespace {

using namespace tessil;

class ErrorQueue : public tessil_test::CleanErrorQueue {
 protected:

  // Meaningful only after an error has been recorded: the state is dereferenced unchecked, and on
  // an empty queue top names no live entry.
  static const err_error_st& newest() {
    const err_state_st* state = err_get_state();
    return state->errors[state->top];
  }
};

TEST_F(ErrorQueue, EmptyQueuePeeksZero) {
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(ERR_peek_last_error(), 0u);
}

// A packed code is the library byte above the low 12 bits of the reason, so 0x1065 is stored as
// 0x065. The line is kept modulo 65536: 70000 - 65536 = 4464. The function code 123 leaves no
// trace in the result.
TEST_F(ErrorQueue, PackingMasksReasonAndLine) {
  struct Case {
    int library, reason;
    unsigned line;
    uint32_t packed;
    uint16_t stored_line;
  };
  const Case cases[] = {
      {ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE, 12, 0x0E000041, 12},
      {ERR_LIB_HKDF, ERR_R_HMAC_LIB, 70000, 0x1F00001C, 4464},
      {ERR_LIB_EVP, 0x1065, 65535, 0x06000065, 65535},
      {ERR_LIB_CIPHER, 0xFFF, 65536, 0x1E000FFF, 0},
  };
  for (const auto& c : cases) {
    ERR_put_error(c.library, 123, c.reason, "file.cpp", c.line);
    EXPECT_EQ(ERR_peek_last_error(), c.packed);
    EXPECT_EQ(newest().line, c.stored_line);
    EXPECT_STREQ(newest().file, "file.cpp");
    EXPECT_EQ(newest().data, nullptr);
  }
  EXPECT_EQ(ERR_GET_REASON(ERR_PACK(ERR_LIB_EVP, 0x1065)), 0x65);
}

TEST_F(ErrorQueue, OperatingSystemReasonZeroRecordsErrno) {
  // Set directly before the report, because other calls in between could change errno.
  errno = EACCES;
  ERR_put_error(ERR_LIB_SYS, 0, 0, __FILE__, __LINE__);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_SYS, EACCES));
  errno = 0x1005;  // masked to 12 bits like any reason
  ERR_put_error(ERR_LIB_SYS, 0, 0, __FILE__, __LINE__);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_SYS, 5));
  errno = EACCES;
  ERR_put_error(ERR_LIB_CRYPTO, 0, 0, __FILE__, __LINE__);  // other libraries keep reason 0
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_CRYPTO, 0));
  errno = 0;
}

TEST_F(ErrorQueue, RingKeepsTheNewestFifteen) {
  for (int i = 1; i <= 16; i++) {
    ERR_put_error(ERR_LIB_CRYPTO, 0, 100 + i, __FILE__, __LINE__);
    // Fifteen errors fit, so the sixteenth pushes out 101 and 102 becomes the oldest.
    EXPECT_EQ(ERR_peek_error(), ERR_PACK(ERR_LIB_CRYPTO, i == 16 ? 102 : 101)) << i;
    EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_CRYPTO, 100 + i));
  }
  // Many more wrap around the ring several times.
  for (int i = 17; i <= 50; i++) ERR_put_error(ERR_LIB_CRYPTO, 0, 100 + i, __FILE__, __LINE__);
  // After 50 errors the last 15 remain, from 150 - 14 = 136 up to 150.
  EXPECT_EQ(ERR_peek_error(), ERR_PACK(ERR_LIB_CRYPTO, 136));
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_CRYPTO, 150));
  ERR_clear_error();
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(ERR_peek_last_error(), 0u);
}

TEST_F(ErrorQueue, DataTextAttachesToTheNewestEntry) {
  ERR_add_error_dataf("algorithm %d", 1);
  EXPECT_EQ(ERR_peek_error(), 0u);  // nothing to attach to: the queue stays empty

  ERR_put_error(ERR_LIB_EVP, 0, 128, __FILE__, __LINE__);
  ERR_add_error_dataf("algorithm %d", 6);
  EXPECT_STREQ(newest().data, "algorithm 6");
  // A second text takes the place of the first instead of being joined to it.
  ERR_add_error_dataf("algorithm %d", 912);
  EXPECT_STREQ(newest().data, "algorithm 912");
  const std::string long_text(200, 'z');
  ERR_add_error_dataf("%s", long_text.c_str());
  EXPECT_EQ(std::string(newest().data), long_text);

  // Overwriting an entry drops its text.
  ERR_put_error(ERR_LIB_EVP, 0, 129, __FILE__, __LINE__);
  EXPECT_EQ(newest().data, nullptr);
}

TEST_F(ErrorQueue, EachThreadHasItsOwnQueue) {
  ERR_put_error(ERR_LIB_CRYPTO, 0, ERR_R_OVERFLOW, __FILE__, __LINE__);
  std::thread([] {
    EXPECT_EQ(ERR_peek_error(), 0u);
    ERR_put_error(ERR_LIB_CRYPTO, 0, ERR_R_INTERNAL_ERROR, __FILE__, __LINE__);
    ERR_add_error_dataf("algorithm %d", 3);  // freed with the queue at thread exit
  }).join();
  // Oldest and newest being the same error shows that the other thread's report did not land in
  // this queue.
  EXPECT_EQ(ERR_peek_error(), ERR_PACK(ERR_LIB_CRYPTO, ERR_R_OVERFLOW));
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_CRYPTO, ERR_R_OVERFLOW));
}

}  // namespace
