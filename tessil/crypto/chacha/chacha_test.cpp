/*
 * Tests the four ChaCha20 block routines and the public entry point against a slow reference, RFC
 * vectors and the openssl command line. The parameterised suite calls each routine directly
 * through run_impl, with counters that stay far from the wrap. The remaining tests go through
 * CRYPTO_chacha_20, so they also cover the counter wrap, the overlap check and the choice of
 * routine. The dispatch tests compare thread-local counts before and after a call, which works
 * because the call runs on the thread that reads them. Random inputs come from fixed seeds, so a
 * failure repeats.
 */
#include "tessil/crypto/chacha/chacha.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tessil/crypto/chacha/internal.hpp"
#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil/test/cpu.hpp"
#include "tessil/test/guard.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/vectors.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

// One routine under test. An empty `needs` lets it run on any processor, as the scalar row does.
struct ChaChaImpl {
  const char* name;
  std::vector<tessil_test::CpuFeature> needs;
  chacha20_ctr32_f f;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages;
// without it the parameter would be dumped as raw bytes.
void PrintTo(const ChaChaImpl& impl, std::ostream* os) { *os << impl.name; }

const std::vector<ChaChaImpl>& chacha_impls() {
  // Built on the first call, so the table is complete whenever the suite's generator asks for it,
  // whatever the order of static initialisation.
  static const std::vector<ChaChaImpl> impls = {
      {"scalar", {}, ChaCha20_ctr32_nohw},
      {"ssse3", {tessil_test::kSSSE3}, ChaCha20_ctr32_ssse3},
      {"ssse3_4x", {tessil_test::kSSSE3}, ChaCha20_ctr32_ssse3_4x},
      {"avx2", {tessil_test::kAVX2}, ChaCha20_ctr32_avx2},
  };
  return impls;
}

// The bytes 01 02 03 04 give 0x04030201. Each byte is widened before its shift, because a promoted
// int shifted by 24 could run into the sign bit.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A plain one-block-at-a-time reference, wrapping the counter under the same nonce.
Bytes reference(const Bytes& key, const Bytes& nonce, uint32_t counter, const Bytes& in) {
  // n is 7, 8, 12 or 16 here; n = 0 would make the right shift 32, which is undefined for a 32-bit
  // value.
  auto rotl = [](uint32_t v, int n) { return (v << n) | (v >> (32 - n)); };
  Bytes out(in.size());
  // counter is a uint32_t, so the increment after block 0xffffffff gives 0 and leaves the nonce
  // words alone.
  for (size_t off = 0; off < in.size(); off += 64, counter++) {
    // State layout: words 0-3 constants, 4-11 key, 12 counter, 13-15 nonce.
    uint32_t s[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 8; i++) s[4 + i] = le32(&key[4 * i]);
    s[12] = counter;
    for (int i = 0; i < 3; i++) s[13 + i] = le32(&nonce[4 * i]);
    uint32_t x[16];
    // The rounds work on a copy, because the starting state is added back afterwards; without that
    // addition the permutation could be inverted.
    std::memcpy(x, s, sizeof x);
    auto qr = [&](int a, int b, int c, int d) {
      x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
      x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
      x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
      x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
    };
    // Ten passes make the 20 rounds: the first line of quarter rounds mixes the columns, the
    // second the diagonals.
    for (int r = 0; r < 10; r++) {
      qr(0, 4, 8, 12); qr(1, 5, 9, 13); qr(2, 6, 10, 14); qr(3, 7, 11, 15);
      qr(0, 5, 10, 15); qr(1, 6, 11, 12); qr(2, 7, 8, 13); qr(3, 4, 9, 14);
    }
    // The second bound ends a partial last block: with 65 bytes of input the second pass handles
    // one byte.
    for (size_t i = 0; i < 64 && off + i < in.size(); i++) {
      // Words are serialised low byte first: byte 6 of a block is bits 16 to 23 of word 1.
      const uint32_t w = x[i / 4] + s[i / 4];
      out[off + i] = in[off + i] ^ uint8_t(w >> (8 * (i % 4)));
    }
  }
  return out;
}

// Converts byte strings to the word arrays the routines take. The routines do not wrap the
// counter, so counter plus the number of blocks must stay within 2^32.
void run_impl(const ChaChaImpl& impl, uint8_t* out, const uint8_t* in, size_t len,
              const Bytes& key, const Bytes& nonce, uint32_t counter) {
  uint32_t k[8], c[4] = {counter, le32(&nonce[0]), le32(&nonce[4]), le32(&nonce[8])};
  for (int i = 0; i < 8; i++) k[i] = le32(&key[4 * i]);
  impl.f(out, in, len, k, c);
}

class ChaChaImplTest : public ::testing::TestWithParam<ChaChaImpl> {
 protected:
  void SetUp() override {
    // Checked before the test body, since calling a routine whose instructions the processor lacks
    // would kill the whole test program.
    for (const auto& f : GetParam().needs) TESSIL_REQUIRE_CPU(f);
  }
};

std::string chacha_impl_name(const ::testing::TestParamInfo<ChaChaImpl>& info) { return info.param.name; }

TEST_P(ChaChaImplTest, RfcVectors) {
  int checked = 0;
  for (const auto& r : tessil_test::read_rsp("ciphers/ChaCha20/rfc7539.txt")) {
    const Bytes key = tessil_test::field_bytes(r, "KEY"), nonce = tessil_test::field_bytes(r, "NONCE"), pt = tessil_test::field_bytes(r, "PLAINTEXT");
    // run_impl reads exactly 12 nonce bytes, so vectors with another nonce size cannot be used.
    if (nonce.size() != 12) continue;
    const uint32_t counter = uint32_t(std::stoul(r.at("INITIAL_BLOCK_COUNTER")));
    Bytes out(pt.size());
    run_impl(GetParam(), out.data(), pt.data(), pt.size(), key, nonce, counter);
    EXPECT_EQ(to_hex(out), to_hex(tessil_test::field_bytes(r, "CIPHERTEXT"))) << "COUNT " << r.at("COUNT");
    checked++;
  }
  // Keeps the test from passing when the file yields no usable vector.
  EXPECT_GE(checked, 3);
}

// Lengths on and beside multiples of the 64-byte block. They include 128/129 and 192/193, where
// the expected dispatch choice changes. The smallest is 1 because the routines require at least
// one byte.
const size_t kGrid[] = {1,   63,  64,  65,  127, 128,  129,  191, 192,
                        193, 255, 256, 257, 511, 512, 513, 1000, 1600};

TEST_P(ChaChaImplTest, LengthGridMatchesTheReferenceInPlaceAndAtGuardPages) {
  std::mt19937_64 rng(31);
  const Bytes key = tessil_test::random_bytes(rng, 32), nonce = tessil_test::random_bytes(rng, 12);
  for (const size_t len : kGrid) {
    const Bytes in = tessil_test::random_bytes(rng, len);
    const Bytes want = reference(key, nonce, 7, in);
    // The extra byte is a sentinel: a routine that writes a whole block for a partial tail changes
    // 0xee.
    Bytes out(len + 1, 0xee);
    run_impl(GetParam(), out.data(), in.data(), len, key, nonce, 7);
    EXPECT_EQ(to_hex(out.data(), len), to_hex(want)) << len;
    EXPECT_EQ(out[len], 0xee) << len;
    Bytes inplace = in;
    run_impl(GetParam(), inplace.data(), inplace.data(), len, key, nonce, 7);
    EXPECT_EQ(to_hex(inplace), to_hex(want)) << len;
    // in and out both end just before an inaccessible page.
    tessil_test::GuardedBuffer gin(len), gout(len);
    std::memcpy(gin.data(), in.data(), len);
    run_impl(GetParam(), gout.data(), gin.data(), len, key, nonce, 7);
    EXPECT_EQ(to_hex(gout.data(), len), to_hex(want)) << len;
  }
}

INSTANTIATE_TEST_SUITE_P(All, ChaChaImplTest, ::testing::ValuesIn(chacha_impls()), chacha_impl_name);

TEST(ChaCha, CounterWrapsToZeroUnderTheSameNonce) {
  std::mt19937_64 rng(32);
  const Bytes key = tessil_test::random_bytes(rng, 32), nonce = tessil_test::random_bytes(rng, 12);
  // From counter 0xffffffff only the first 64 bytes precede the wrap. Each length is at least 128,
  // so a full block after the wrap exists for the separate comparison below.
  for (const size_t len : {128u, 129u, 300u, 1000u}) {
    const Bytes in = tessil_test::random_bytes(rng, len);
    Bytes out(len);
    CRYPTO_chacha_20(out.data(), in.data(), len, key.data(), nonce.data(), 0xffffffff);
    EXPECT_EQ(to_hex(out), to_hex(reference(key, nonce, 0xffffffff, in))) << len;
    // The second block is block 0 of the same nonce.
    const Bytes zero64(in.begin() + 64, in.begin() + 128);
    EXPECT_EQ(to_hex(out.data() + 64, 64), to_hex(reference(key, nonce, 0, zero64)));
  }
  // A zero length must write nothing, even though the block routines themselves require at least
  // one byte.
  Bytes untouched(8, 0x5a);
  CRYPTO_chacha_20(untouched.data(), untouched.data(), 0, key.data(), nonce.data(), 0);
  EXPECT_EQ(untouched, Bytes(8, 0x5a));
}

TEST(ChaChaDeathTest, PartialOverlapStops) {
  // This style re-executes the test program for the dying statement instead of continuing from a
  // bare fork, which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  uint8_t buf[80] = {}, key[32] = {}, nonce[12] = {};
  // out starts one byte after in, so 63 of the 64 bytes overlap. The empty pattern accepts any
  // message.
  EXPECT_DEATH(CRYPTO_chacha_20(buf + 1, buf, 64, key, nonce, 0), "");
}

// Random cross-checks against `openssl enc -chacha20` (its IV is the 4-byte little-endian
// counter followed by the nonce), away from the wrap.
TEST(ChaChaOpenssl, AgreesWithTheCommandLine) {
  std::mt19937_64 rng(33);
  for (int trial = 0; trial < 4; trial++) {
    const Bytes key = tessil_test::random_bytes(rng, 32), nonce = tessil_test::random_bytes(rng, 12);
    // At most 3000 bytes is 47 blocks, so the counter stays below 1050.
    const uint32_t counter = uint32_t(rng() % 1000);
    const Bytes in = tessil_test::random_bytes(rng, 1 + rng() % 3000);
    Bytes iv(4);
    // Counter 258 becomes 02 01 00 00.
    for (int i = 0; i < 4; i++) iv[i] = uint8_t(counter >> (8 * i));
    iv.insert(iv.end(), nonce.begin(), nonce.end());
    const Bytes theirs = tessil_test::openssl_cli({"enc", "-chacha20", "-K", to_hex(key), "-iv", to_hex(iv)}, in);
    Bytes ours(in.size());
    CRYPTO_chacha_20(ours.data(), in.data(), in.size(), key.data(), nonce.data(), counter);
    EXPECT_EQ(to_hex(ours), to_hex(theirs));
  }
}

// Run under each capability mask: which routine serves a segment, by length.
TEST(DispatchChaCha, RoutineChoiceByLengthAndCapabilities) {
  std::mt19937_64 rng(34);
  const Bytes key = tessil_test::random_bytes(rng, 32), nonce = tessil_test::random_bytes(rng, 12);
  for (const size_t len : kGrid) {
    const uint64_t before_nohw = chacha_dispatch_counts.nohw;
    const uint64_t before_1x = chacha_dispatch_counts.ssse3;
    const uint64_t before_4x = chacha_dispatch_counts.ssse3_4x;
    const uint64_t before_avx2 = chacha_dispatch_counts.avx2;
    const Bytes in = tessil_test::random_bytes(rng, len);
    Bytes out(len);
    CRYPTO_chacha_20(out.data(), in.data(), len, key.data(), nonce.data(), 1);
    EXPECT_EQ(to_hex(out), to_hex(reference(key, nonce, 1, in))) << len;
    const char* want;
    // The order of these tests is the expected priority. Up to 128 bytes the capabilities do not
    // matter. Without AVX2 but with SSSE3, a length of 129 to 192 takes the single-block routine
    // if MOVBE is present and XSAVE absent, and the four-block one otherwise; 193 takes the
    // four-block one either way.
    if (len <= 128) {
      want = "scalar";
    } else if (CRYPTO_is_AVX2_capable()) {
      want = "avx2";
    } else if (!CRYPTO_is_SSSE3_capable()) {
      want = "scalar";
    } else if (len > 192 || !(CRYPTO_is_MOVBE_capable() && !CRYPTO_is_XSAVE_capable())) {
      want = "ssse3_4x";
    } else {
      want = "ssse3";
    }
    // Starting at counter 1, no grid length reaches the wrap, so the call is one segment and one
    // count should move. If several moved, the first in this chain would be reported.
    const char* got = chacha_dispatch_counts.avx2 != before_avx2       ? "avx2"
                      : chacha_dispatch_counts.ssse3_4x != before_4x ? "ssse3_4x"
                      : chacha_dispatch_counts.ssse3 != before_1x    ? "ssse3"
                      : chacha_dispatch_counts.nohw != before_nohw   ? "scalar"
                                                                            : "none";
    // Compares the text, since equal string literals need not share an address.
    EXPECT_STREQ(got, want) << len;
  }
}

// The counts are the calling thread's: a segment run on another thread is counted there and
// leaves this thread's counts as they were.
TEST(DispatchChaCha, CountsBelongToTheCallingThread) {
  // The lambda names the thread_local object instead of capturing it, so it reads the counts of
  // whichever thread calls it.
  const auto total = [] {
    const ChaChaDispatchCounts& c = chacha_dispatch_counts;
    return c.nohw + c.ssse3 + c.ssse3_4x + c.avx2;
  };
  const uint64_t before = total();
  uint64_t there = 0;
  std::thread other([&] {
    const Bytes key(32, 1), nonce(12, 2);
    Bytes buf(1024, 0);
    const uint64_t start = total();
    CRYPTO_chacha_20(buf.data(), buf.data(), buf.size(), key.data(), nonce.data(), 0);
    // Written on the other thread and read after join, which orders the two accesses.
    there = total() - start;
  });
  other.join();
  // 1024 bytes from counter 0 do not wrap, so they form one segment and add one count.
  EXPECT_EQ(there, 1u);
  EXPECT_EQ(total(), before);
}

}  // namespace
