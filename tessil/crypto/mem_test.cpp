/*
 * Checks the block allocator, the byte and hex helpers, the formatter and the constant-time
 * comparison. Two macros at the top install a sized release hook, which records each release in
 * last_release, and an allocation seam that can fail a chosen request. Tests read last_release
 * straight after a call, because the next release overwrites it. Most also look at the error
 * queue, to tell a failure that must report an error from one that must stay silent.
 */
#include "tessil/crypto/mem.hpp"

#include <gtest/gtest.h>
#include <valgrind/memcheck.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tessil/crypto/err/err.hpp"
#include "tessil/test/alloc_fail.hpp"
#include "tessil/test/alloc_hook.hpp"
#include "tessil/test/fixtures.hpp"

// The sized release of an allocator: the library sends every release here when the process has
// one. This one records what it was given and whether the block was wiped, then frees it.
TESSIL_TEST_DEFINE_SIZED_RELEASE_HOOK()

// Library allocations fail on demand (tessil/test/alloc_fail.hpp), for every test of the binary.
TESSIL_TEST_DEFINE_ALLOCATION_SEAM()

namespace {

using namespace tessil;

using Mem = tessil_test::CleanErrorQueue;

// The payload is filled with 0xA5 first, so an all-zero block at release can only come from the
// wipe. The recorded pointer lies 8 bytes before the payload and the recorded size is n + 8, which
// shows that the prefix is released and wiped too.
TEST_F(Mem, ReleaseWipesPrefixAndPayloadAndPassesTheFullSize) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{31}, size_t{4096}}) {
    auto* p = static_cast<unsigned char*>(TESSIL_malloc(n));
    ASSERT_NE(p, nullptr) << n;
    std::memset(p, 0xA5, n);
    TESSIL_free(p);
    EXPECT_EQ(last_release.ptr, p - 8) << n;
    EXPECT_EQ(last_release.size, n + 8) << n;
    EXPECT_EQ(last_release.flags, 0);
    EXPECT_TRUE(last_release.all_zero) << n;
  }
  // An unchanged call count shows that freeing null returns before it reaches the release hook.
  const int calls = last_release.calls;
  TESSIL_free(nullptr);
  EXPECT_EQ(last_release.calls, calls);
}

// Both blocks are alive at once, so distinct addresses are guaranteed by the 8-byte prefix, which
// makes even an empty payload a real allocation.
TEST_F(Mem, ZeroSizeBlocksAreUnique) {
  void* a = TESSIL_malloc(0);
  void* b = TESSIL_malloc(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  TESSIL_free(a);
  TESSIL_free(b);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(Mem, SizesThatOverflowThePrefixFailWithAllocationFailure) {
  // Adding the 8-byte prefix wraps these sizes to 0 and 7, so both must be refused before malloc
  // is asked.
  for (size_t n : {size_t{0xFFFFFFFFFFFFFFF8}, size_t{0xFFFFFFFFFFFFFFFF}}) {
    ERR_clear_error();
    EXPECT_EQ(TESSIL_malloc(n), nullptr);
    EXPECT_EQ(ERR_peek_error(), ERR_PACK(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE));
    // The literal numbers pin the values of the library and reason codes, which a comparison
    // through the same constants would not notice changing.
    EXPECT_EQ(ERR_GET_LIB(ERR_peek_error()), 14);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), 65);
  }
}

TEST_F(Mem, CallocChecksTheProduct) {
  struct Case {
    size_t count, size;
    bool ok;
  };
  // A zero factor is no overflow, even beside SIZE_MAX, and yields an empty block. 2^32 * 2^32 is
  // 2^64, which wraps to 0 and would pass for a tiny request if the product were not checked.
  for (const Case& c : {Case{0, 0, true}, Case{0, SIZE_MAX, true}, Case{SIZE_MAX, 0, true},
                        Case{3, 5, true}, Case{size_t{1} << 32, size_t{1} << 32, false},
                        Case{SIZE_MAX, 2, false}}) {
    ERR_clear_error();
    auto* p = static_cast<unsigned char*>(TESSIL_calloc(c.count, c.size));
    if (!c.ok) {
      EXPECT_EQ(p, nullptr);
      EXPECT_EQ(ERR_peek_error(), ERR_PACK(ERR_LIB_CRYPTO, ERR_R_OVERFLOW));
      continue;
    }
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < c.count * c.size; i++) EXPECT_EQ(p[i], 0);
    TESSIL_free(p);
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

TEST_F(Mem, ReallocCopiesWipesTheOldBlockAndKeepsItOnFailure) {
  auto* p = static_cast<unsigned char*>(TESSIL_malloc(16));
  for (int i = 0; i < 16; i++) p[i] = static_cast<unsigned char>(i + 1);

  auto* smaller = static_cast<unsigned char*>(TESSIL_realloc(p, 4));
  ASSERT_NE(smaller, nullptr);
  EXPECT_EQ(last_release.ptr, p - 8);
  // The old payload of 16 bytes plus the 8-byte prefix; the new size of 4 plays no part in this
  // release.
  EXPECT_EQ(last_release.size, 24u);
  EXPECT_TRUE(last_release.all_zero);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(smaller), 4), std::string("\1\2\3\4"));

  // Only the first 4 bytes are compared after growing, since a resize leaves the added bytes
  // unset.
  auto* bigger = static_cast<unsigned char*>(TESSIL_realloc(smaller, 100));
  ASSERT_NE(bigger, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bigger), 4), std::string("\1\2\3\4"));

  const int calls = last_release.calls;
  // The request fails inside TESSIL_malloc, before the copy and the release, so the call count
  // stays put and the old block can still be read and must still be freed.
  EXPECT_EQ(TESSIL_realloc(bigger, 0xFFFFFFFFFFFFFFF8), nullptr);
  EXPECT_EQ(last_release.calls, calls);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bigger), 4), std::string("\1\2\3\4"));
  TESSIL_free(bigger);

  void* fresh = TESSIL_realloc(nullptr, 5);
  ASSERT_NE(fresh, nullptr);
  TESSIL_free(fresh);
}

TEST_F(Mem, MemdupAndCleanse) {
  // Length 0 gives null by design, so the empty queue is what separates it from a failed
  // allocation.
  EXPECT_EQ(TESSIL_memdup("abc", 0), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  auto* copy = static_cast<char*>(TESSIL_memdup("abc", 3));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::string(copy, 3), "abc");
  TESSIL_cleanse(copy, 3);
  EXPECT_EQ(std::string(copy, 3), std::string(3, '\0'));
  // Neither a null pointer with a length nor a valid pointer with length 0 may write anything.
  TESSIL_cleanse(nullptr, 10);
  TESSIL_cleanse(copy, 0);
  TESSIL_free(copy);
}

TEST_F(Mem, CharacterClasses) {
  // The range starts at -1 because the functions take an int, so values outside the byte range
  // must be rejected as well.
  for (int c = -1; c < 256; c++) {
    const bool digit = c >= '0' && c <= '9';
    const bool xdigit = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    EXPECT_EQ(TESSIL_isdigit(c) != 0, digit) << c;
    EXPECT_EQ(TESSIL_isxdigit(c) != 0, xdigit) << c;
    // The value 99 is not a possible digit value, so finding it afterwards proves that a rejected
    // character leaves the output alone.
    uint8_t v = 99;
    EXPECT_EQ(TESSIL_fromxdigit(&v, c) != 0, xdigit) << c;
    if (!xdigit) {
      EXPECT_EQ(v, 99) << c;
    }
  }
  uint8_t v;
  ASSERT_TRUE(TESSIL_fromxdigit(&v, 'F'));
  EXPECT_EQ(v, 15);
  ASSERT_TRUE(TESSIL_fromxdigit(&v, 'a'));
  EXPECT_EQ(v, 10);
  // The first call stops at the limit, the second at the terminator.
  EXPECT_EQ(TESSIL_strnlen("hello", 3), 3u);
  EXPECT_EQ(TESSIL_strnlen("hi", 30), 2u);
}

TEST_F(Mem, Hexstr2buf) {
  struct Case {
    std::string text;
    bool ok;
    std::string bytes;
  };
  // The long cases surround the scan limit of 32767: 32766 characters decode to 16383 bytes, while
  // 32767 and 32768 both measure as 32767, an odd length, and are refused.
  const Case cases[] = {
      {"0aFf", true, "\x0a\xff"},
      {"", true, ""},
      {"0", false, ""},
      {"0g", false, ""},
      {"0x12", false, ""},
      {"12 34", false, ""},
      {std::string(32766, 'a'), true, std::string(16383, '\xaa')},
      {std::string(32767, 'a'), false, ""},
      {std::string(32768, 'a'), false, ""},
  };
  for (const auto& c : cases) {
    size_t len = 12345;
    uint8_t* buf = TESSIL_hexstr2buf(c.text.c_str(), &len);
    if (!c.ok) {
      EXPECT_EQ(buf, nullptr) << c.text.size();
      continue;
    }
    ASSERT_NE(buf, nullptr) << c.text.size();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), len), c.bytes);
    TESSIL_free(buf);
  }
  size_t len;
  EXPECT_EQ(TESSIL_hexstr2buf(nullptr, &len), nullptr);
  EXPECT_EQ(TESSIL_hexstr2buf("00", nullptr), nullptr);
  // Rejected input and null arguments return null without queueing an error.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// The attribute sits on a separate declaration because GCC does not accept it in this place on a
// definition. It lets the compiler check the arguments against the format.
int format(char** out, int system_malloc, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int format(char** out, int system_malloc, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = TESSIL_vasprintf_internal(out, fmt, args, system_malloc);
  va_end(args);
  return n;
}

TEST_F(Mem, VasprintfFitsShortResultsInOnePass) {
  // With the library allocator a second pass resizes, which releases the first 64-byte block.
  for (int length : {0, 1, 63, 64, 65, 1000}) {
    const int calls = last_release.calls;
    char* out = nullptr;
    ASSERT_EQ(format(&out, 0, "%s", std::string(static_cast<size_t>(length), 'x').c_str()), length);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out), std::string(static_cast<size_t>(length), 'x'));
    // The terminator counts towards the 64 bytes: 63 characters need exactly 64 and fit, whereas
    // 64 characters need 65 and force the resize.
    if (length < 64) {
      EXPECT_EQ(last_release.calls, calls) << length;
    } else {
      EXPECT_EQ(last_release.calls, calls + 1) << length;
      EXPECT_EQ(last_release.size, 64u + 8) << length;
    }
    TESSIL_free(out);
  }
  char* out = nullptr;
  ASSERT_EQ(format(&out, 1, "algorithm %d", 42), 12);
  EXPECT_STREQ(out, "algorithm 42");
  // This buffer came from the system allocator and has no prefix, so TESSIL_free would step back
  // in front of it.
  std::free(out);
}

TEST_F(Mem, VasprintfFailureSetsErrno) {
  // A wide character the C locale cannot convert makes the formatter fail.
  const wchar_t unconvertible[] = {0x100, 0};
  for (int system_malloc : {0, 1}) {
    // A non-null starting value makes the later null check prove that the failing call itself
    // cleared the pointer.
    char* out = reinterpret_cast<char*>(1);
    errno = 0;
    EXPECT_EQ(format(&out, system_malloc, "%ls", unconvertible), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(errno, ENOMEM);
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// Also run under valgrind's memcheck by a CTest entry: the inputs are marked undefined there, so
// any branch or address that depends on them is reported.
TEST(ConstantTime, MemcmpTouchesEveryByteWithoutBranchingOnData) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const std::string long_text(100, 'q');
  std::string long_other = long_text;
  // The two texts differ only in their last byte, at index 99. With 100 bytes, twelve 8-byte words
  // leave a tail of 4, so this difference is found by the byte loop.
  long_other.back() = 'r';
  const Case cases[] = {
      {"", "", true},
      {"a", "a", true},
      {"a", "b", false},
      {"0123456789abcdef", "0123456789abcdef", true},
      {"0123456789abcdef", "0123456789abcdeF", false},
      {"x123456789abcdef", "0123456789abcdef", false},
      {long_text, long_text, true},
      {long_text, long_other, false},
      {std::string("\x80\x01", 2), std::string("\x00\x01", 2), false},
  };
  for (const auto& c : cases) {
    // Fresh copies are marked for each case, which leaves the table's own strings defined.
    std::string a = c.a, b = c.b;
    (void)VALGRIND_MAKE_MEM_UNDEFINED(a.data(), a.size());
    (void)VALGRIND_MAKE_MEM_UNDEFINED(b.data(), b.size());
    // The result is derived from undefined bytes, so it has to be marked defined before the
    // expectation below may branch on it.
    int r = CRYPTO_memcmp(a.data(), b.data(), a.size());
    (void)VALGRIND_MAKE_MEM_DEFINED(&r, sizeof(r));
    (void)VALGRIND_MAKE_MEM_DEFINED(a.data(), a.size());
    (void)VALGRIND_MAKE_MEM_DEFINED(b.data(), b.size());
    EXPECT_EQ(r == 0, c.equal) << c.a.size();
  }
  EXPECT_EQ(CRYPTO_memcmp(nullptr, nullptr, 0), 0);
}

// The allocation seam of the test binary (tessil/test/alloc_fail.hpp) fails exactly the chosen
// allocation, as the system would: null and the allocator's error, the old block of a failed
// resize untouched.
TEST_F(Mem, TheAllocationSeamFailsOnlyTheChosenAllocation) {
  {
    // The first malloc passes, the calloc is the second request and fails, and the later resize is
    // the third and passes again.
    tessil_test::FailNthAllocation fail(2);
    void* a = TESSIL_malloc(8);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(fail.fired());
    EXPECT_EQ(TESSIL_calloc(2, 8), nullptr);
    EXPECT_TRUE(fail.fired());
    EXPECT_ERRORS({ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE});
    void* b = TESSIL_realloc(a, 100);
    ASSERT_NE(b, nullptr);
    TESSIL_free(b);
  }
  // The two requests are the malloc and the new block taken by the resize; releases are not
  // counted.
  EXPECT_EQ(tessil_test::count_allocations([] { TESSIL_free(TESSIL_realloc(TESSIL_malloc(1), 2)); }), 2);
  auto* a = static_cast<unsigned char*>(TESSIL_malloc(4));
  ASSERT_NE(a, nullptr);
  std::memset(a, 7, 4);
  {
    tessil_test::FailNthAllocation fail(1);
    EXPECT_EQ(TESSIL_realloc(a, 64), nullptr);
  }
  EXPECT_ERRORS({ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE});
  // Reading the old contents after the failed resize shows that the block was neither wiped nor
  // released, so it still needs its own free.
  EXPECT_EQ(a[3], 7);
  TESSIL_free(a);
  // Without a chosen allocation nothing fails.
  void* c = TESSIL_malloc(16);
  EXPECT_NE(c, nullptr);
  TESSIL_free(c);
  EXPECT_TRUE(tessil_test::ErrorsAre({}));
}

}  // namespace
