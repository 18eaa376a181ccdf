#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/conventions.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "tessil/test/cpu.hpp"
#include "tessil/test/verified.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

// Test-only routines with a planted leak, for the tests that check the constant-time harness
// itself: under memcheck with the argument undefined, the branch and the load must be reported;
// under callgrind, the branch must give different instruction counts for different inputs.
namespace tessil_test_planted {

[[gnu::noinline]] uint64_t secret_branch(uint64_t s) {
  uint64_t acc = s;
  if (s & 1) {
    for (int i = 0; i < 16; i++) {
      acc = acc * 6364136223846793005ull + 1442695040888963407ull;
      __asm__ volatile("" : "+r"(acc));
    }
  }
  return acc;
}

const uint64_t kTable[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
[[gnu::noinline]] uint64_t secret_indexed_load(uint64_t s) {
  const volatile uint64_t* table = kTable;
  return table[s & 15];
}

}  // namespace tessil_test_planted

namespace {

using namespace tessil;

// Recording stand-ins for the two forms of a routine.
char g_called = 0;
int g_args = 0;
int stub_mulx(int a, int b) {
  g_called = 'm';
  g_args = a * 100 + b;
  return 1;
}
int stub_alt(int a, int b) {
  g_called = 'a';
  g_args = a * 100 + b;
  return 2;
}

// Sets capability word 2 for one test and puts it back.
class Word2 {
 public:
  Word2() : saved_(TESSIL_ia32cap_P[2]) {}
  ~Word2() { TESSIL_ia32cap_P[2] = saved_; }
  void set(uint32_t w) { TESSIL_ia32cap_P[2] = w; }

 private:
  uint32_t saved_;
};

TEST(VerifiedSelect, TheRuleOnWordTwo) {
  Word2 word;
  std::mt19937 rng(0x80100);
  struct Case {
    uint32_t word;
    char form;
  };
  const Case cases[] = {{0, 'a'},          {0x100, 'a'},      {0x80000, 'a'}, {0x80100, 'm'},
                        {0xffffffff, 'm'}, {0x80100 | static_cast<uint32_t>(rng()), 'm'},
                        {0xffffffff & ~0x100u, 'a'}, {0xffffffff & ~0x80000u, 'a'}};
  for (const Case& c : cases) {
    word.set(c.word);
    g_called = 0;
    const int r = wylt_bignum_select<stub_mulx, stub_alt>(7, 42);
    EXPECT_EQ(g_called, c.form) << std::hex << c.word;
    EXPECT_EQ(r, c.form == 'm' ? 1 : 2);
    EXPECT_EQ(g_args, 742) << "arguments passed on unchanged and in order";
    EXPECT_EQ(wylt_bignum_use_mulx(), c.form == 'm');
  }
  // Nothing is cached: flipping the word between two calls changes the choice.
  for (uint32_t first : {0x80100u, 0u}) {
    word.set(first);
    wylt_bignum_select<stub_mulx, stub_alt>(1, 2);
    const char a = g_called;
    word.set(first ^ 0x80100u);
    wylt_bignum_select<stub_mulx, stub_alt>(1, 2);
    EXPECT_NE(a, g_called);
  }
}

// Run again under every capability mask: the rule follows the word in force, and the masks that
// take BMI2 or ADX away leave the portable forms.
TEST(DispatchVerifiedSelect, TheWordInForceDecides) {
  const char* mask = std::getenv("TESSIL_TEST_MASK");
  const std::set<std::string> portable = {"no_bmi2_adx", "bmi2_only", "adx_only", "no_avx2_bmi",
                                          "all_zero"};
  const bool both = (TESSIL_ia32cap_P[2] & 0x80100u) == 0x80100u;
  if (mask != nullptr && portable.count(mask) != 0) {
    EXPECT_FALSE(both) << mask;
  }
  if (mask == nullptr || std::string(mask) == "no_avx512") {
    EXPECT_EQ(both, tessil_test::cpu_has(tessil_test::kBMI2) &&
                        tessil_test::cpu_has(tessil_test::kADX));
  }
  g_called = 0;
  wylt_bignum_select<stub_mulx, stub_alt>(3, 4);
  EXPECT_EQ(g_called, both ? 'm' : 'a') << (mask ? mask : "no mask");
  EXPECT_EQ(wylt_bignum_use_mulx(), both);
}

TEST(VerifiedConventions, ByteFormIsTheLimbImage) {
  const uint64_t one[6] = {1, 0, 0, 0, 0, 0};
  uint8_t bytes[48];
  std::memcpy(bytes, one, sizeof bytes);
  EXPECT_EQ(bytes[0], 0x01);
  for (int i = 1; i < 48; i++) EXPECT_EQ(bytes[i], 0) << i;
  const uint64_t limb = 0x0102030405060708;
  uint8_t b[8];
  std::memcpy(b, &limb, 8);
  EXPECT_EQ(b[0], 0x08);
  EXPECT_EQ(b[7], 0x01);
}

TEST(VerifiedConventions, ConstantsAreThePrimesAndOrders) {
  const std::string script = R"PY(
import sys
vals = [int(v, 16) for v in open(sys.argv[1]).read().split()]
want = [2**256 - 2**224 + 2**192 + 2**96 - 1, 2**384 - 2**128 - 2**96 + 2**32 - 1, 2**521 - 1,
        2**255 - 19,
        0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551,
        0xffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52973,
        2**252 + 0x14def9dea2f79cd65812631a5cf5d3ed]
p256, p384 = want[0], want[1]
want += [(-pow(p256, -1, 2**64)) % 2**64, (-pow(p384, -1, 2**64)) % 2**64, 2**256 % p256,
         2**384 % p384]
print('ok' if vals == want else 'mismatch %s' % [hex(v) for v in vals])
)PY";
  std::string text;
  for (const std::string& v :
       {tessil_test::limbs_hex(p_256, 4), tessil_test::limbs_hex(p_384, 6),
        tessil_test::limbs_hex(p_521, 9), tessil_test::limbs_hex(p_25519, 4),
        tessil_test::limbs_hex(n_256, 4), tessil_test::limbs_hex(n_384, 6),
        tessil_test::limbs_hex(n_25519, 4), tessil_test::limbs_hex(&montgomery_w_p256, 1),
        tessil_test::limbs_hex(&montgomery_w_p384, 1),
        tessil_test::limbs_hex(montgomery_one_p256, 4),
        tessil_test::limbs_hex(montgomery_one_p384, 6)}) {
    text += v + "\n";
  }
  EXPECT_EQ(tessil_test::python_output(script, text), "ok\n");
}

// These run the planted leaks; the checks are made by the CTest entries that run them under
// memcheck and callgrind and expect a report (see tessil/CMakeLists.txt).
TEST(VerifiedHarnessPlanted, SecretBranch) {
  for (int i = 0; i < 4; i++) {
    if (!tessil_test::ct_input_selected(i)) continue;
    uint64_t s = static_cast<uint64_t>(i) * 0x9e3779b97f4a7c15ull + 2;  // odd for i = 1, 3
    tessil_test::ct_secret(&s, sizeof s);
    uint64_t r = tessil_test_planted::secret_branch(s);
    tessil_test::ct_public(&r, sizeof r);
    EXPECT_NE(r, 0u);
  }
}

TEST(VerifiedHarnessPlanted, SecretIndexedLoad) {
  for (int i = 0; i < 4; i++) {
    if (!tessil_test::ct_input_selected(i)) continue;
    uint64_t s = static_cast<uint64_t>(i) * 5;
    tessil_test::ct_secret(&s, sizeof s);
    uint64_t r = tessil_test_planted::secret_indexed_load(s);
    tessil_test::ct_public(&r, sizeof r);
    EXPECT_NE(r, 0u);
  }
}

}  // namespace
