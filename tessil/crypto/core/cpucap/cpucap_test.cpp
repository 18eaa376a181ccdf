/*
 * Checks detection and the override at three levels. Synthetic processors feed cpucap_detect fixed
 * CPUID answers, so the vendor, family and XCR0 cases do not depend on the machine. handle_cpu_env
 * is called directly on local word pairs. Since the real words are filled at load time, the
 * environment variable is tested by running the current test again in a child process. The last
 * test compares this process's words with the detected ones under a named mask.
 */
#include "tessil/crypto/core/cpucap/cpucap.hpp"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "tessil/crypto/core/cpucap/internal.hpp"
#include "tessil/test/cpu.hpp"
#include "test_support/child.hpp"

namespace {

using namespace tessil;

constexpr uint32_t bit(unsigned n) { return 1u << n; }

// A processor made of fixed CPUID answers.
struct SyntheticCpu {
  cpuid_regs leaf0{};
  cpuid_regs leaf1{};
  cpuid_regs leaf7{};
  // Has all the bits of 0xe6 that AVX-512 needs, so a test must lower it to lose a feature.
  uint64_t xcr0 = 0xE7;
  // Counted so that tests can show a query was skipped, not merely ignored.
  int xgetbv_calls = 0;
  int leaf7_calls = 0;

  // The feature bits that detection reads all start set, so a bit missing afterwards was cleared
  // by the code under test. The register order is eax, ebx, ecx, edx.
  static SyntheticCpu intel(uint32_t signature) {
    SyntheticCpu c;
    c.leaf0 = {0x1B, 0x756e6547, 0x6c65746e, 0x49656e69};
    c.leaf1 = {signature, 0, 0xFFFFFFFF, 0xFFFFFFFF};
    c.leaf7 = {0, 0xFFFFFFFF, 0xFFFFFFFF, 0};
    return c;
  }
  static SyntheticCpu amd(uint32_t signature) {
    SyntheticCpu c = intel(signature);
    c.leaf0 = {0x10, 0x68747541, 0x444d4163, 0x69746e65};
    return c;
  }

  // The lambdas capture nothing and reach this object through ctx, so the call counters can be
  // read from it after detection.
  std::array<uint32_t, 4> detect() {
    cpuid_source source{
        [](void* ctx, uint32_t leaf, uint32_t subleaf, cpuid_regs* out) {
          auto* self = static_cast<SyntheticCpu*>(ctx);
          EXPECT_EQ(subleaf, 0u);
          if (leaf == 0) {
            *out = self->leaf0;
          } else if (leaf == 1) {
            *out = self->leaf1;
          } else if (leaf == 7) {
            self->leaf7_calls++;
            *out = self->leaf7;
          } else {
            ADD_FAILURE() << "unexpected leaf " << leaf;
            *out = {};
          }
        },
        [](void* ctx) {
          auto* self = static_cast<SyntheticCpu*>(ctx);
          self->xgetbv_calls++;
          return self->xcr0;
        },
        this};
    std::array<uint32_t, 4> w{};
    cpucap_detect(&source, w.data());
    return w;
  }
};

TEST(CpuCapDetect, FixedAdjustmentsAndTheIntelMarker) {
  auto intel = SyntheticCpu::intel(0x000906EA).detect();
  EXPECT_EQ(intel[0], 0xFFFFFFFF & ~bit(20));
  EXPECT_EQ(intel[1], 0xFFFFFFFF & ~bit(11));
  EXPECT_EQ(intel[2], 0xFFFFFFFFu);
  EXPECT_EQ(intel[3], 0xFFFFFFFFu);

  // Starting from zero shows the bits that are forced on, which the all-ones case above cannot.
  auto plain = SyntheticCpu::intel(0x000906EA);
  plain.leaf1.edx = 0;
  EXPECT_EQ(plain.detect()[0], bit(28) | bit(30));  // HTT always set

  for (auto cpu : {SyntheticCpu::amd(0x00A20F10), [] {
                     auto c = SyntheticCpu::intel(0x000906EA);
                     c.leaf0.ecx = 0x736c6148;  // neither vendor
                     return c;
                   }()}) {
    EXPECT_EQ(cpu.detect()[0], 0xFFFFFFFF & ~bit(20) & ~bit(30));
  }
}

TEST(CpuCapDetect, RdrandOnOlderAmdFamilies) {
  struct Case {
    uint32_t signature;
    bool amd;
    bool rdrand;
  };
  // The families work out as 0x17 for 0x00830F10 and 0x00800F11, 0x19 for 0x00A20F10 and
  // 0x00A00F11, 6 for 0x00000610 and 0x10 for 0x00100F42. The last row repeats the first signature
  // as Intel, where the family does not matter.
  for (const Case& c : {Case{0x00830F10, true, false}, Case{0x00800F11, true, false},
                        Case{0x00A20F10, true, true}, Case{0x00A00F11, true, true},
                        Case{0x00000610, true, false}, Case{0x00100F42, true, false},
                        Case{0x00830F10, false, true}}) {
    auto cpu = c.amd ? SyntheticCpu::amd(c.signature) : SyntheticCpu::intel(c.signature);
    EXPECT_EQ((cpu.detect()[1] & bit(30)) != 0, c.rdrand) << std::hex << c.signature;
  }
}

TEST(CpuCapDetect, XsaveAndAdxOnTwoIntelManyCoreModels) {
  // The last digit is the stepping, which the match ignores, so 0x00050671 and 0x00050673 count as
  // one model. Bit 19 goes because it is dropped whenever bit 26 is missing.
  for (uint32_t sig : {0x00050671u, 0x00080650u, 0x00050673u}) {
    auto w = SyntheticCpu::intel(sig).detect();
    EXPECT_EQ(w[1] & bit(26), 0u) << std::hex << sig;
    EXPECT_EQ(w[2] & bit(19), 0u) << std::hex << sig;
  }
  // Near misses: 0x00050661 masks to 0x00050660, which is neither model.
  for (uint32_t sig : {0x00050661u, 0x000606A6u}) {
    auto w = SyntheticCpu::intel(sig).detect();
    EXPECT_NE(w[1] & bit(26), 0u) << std::hex << sig;
    EXPECT_NE(w[2] & bit(19), 0u) << std::hex << sig;
  }
  // The same signatures from another vendor keep both.
  EXPECT_NE(SyntheticCpu::amd(0x00050671).detect()[2] & bit(19), 0u);
}

TEST(CpuCapDetect, NoOsxsaveMeansNoXgetbvAndNoYmmFeatures) {
  auto cpu = SyntheticCpu::amd(0x00A20F10);
  // xcr0 still holds 0xE7, so the losses come from the missing OSXSAVE bit alone.
  cpu.leaf1.ecx &= ~bit(27);
  auto w = cpu.detect();
  EXPECT_EQ(cpu.xgetbv_calls, 0);
  EXPECT_EQ(w[1] & (bit(12) | bit(28)), 0u);  // FMA, AVX
  EXPECT_EQ(w[2] & (bit(5) | bit(16) | bit(21) | bit(30) | bit(31)), 0u);
  EXPECT_EQ(w[2], 0xFFFFFFFF & ~(bit(5) | bit(16) | bit(21) | bit(30) | bit(31)));  // DQ kept
  EXPECT_EQ(w[3], 0xFFFFFFFFu);  // VAES, VPCLMULQDQ kept
}

TEST(CpuCapDetect, XcrStateDecidesAvxAndAvx512) {
  struct Case {
    uint64_t xcr0;
    bool avx, avx2, avx512f, avx512bw;
  };
  // 0x67 has the YMM bits but not all the AVX-512 ones: 0x67 & 0xe6 is 0x66, so only AVX512F goes.
  // 0xE3 & 6 is 2, not 6, so all four features go. AVX512BW outlives AVX512F in two rows because
  // the second check clears just bit 16.
  for (const Case& c : {Case{0x7, true, true, false, true}, Case{0xE7, true, true, true, true},
                        Case{0x3, false, false, false, false}, Case{0xE3, false, false, false, false},
                        Case{0x67, true, true, false, true}}) {
    auto cpu = SyntheticCpu::intel(0x000906EA);
    cpu.xcr0 = c.xcr0;
    auto w = cpu.detect();
    EXPECT_EQ(cpu.xgetbv_calls, 1);
    EXPECT_EQ((w[1] & bit(28)) != 0, c.avx) << c.xcr0;
    EXPECT_EQ((w[2] & bit(5)) != 0, c.avx2) << c.xcr0;
    EXPECT_EQ((w[2] & bit(16)) != 0, c.avx512f) << c.xcr0;
    EXPECT_EQ((w[2] & bit(30)) != 0, c.avx512bw) << c.xcr0;
  }
}

TEST(CpuCapDetect, LowHighestLeafSkipsLeafSeven) {
  auto cpu = SyntheticCpu::intel(0x000006F6);
  // One below leaf 7. The prepared leaf 7 answers are all ones, so zero words prove that they were
  // not used.
  cpu.leaf0.eax = 6;
  auto w = cpu.detect();
  EXPECT_EQ(cpu.leaf7_calls, 0);
  EXPECT_EQ(w[2], 0u);
  EXPECT_EQ(w[3], 0u);
}

TEST(CpuCapOverride, HandleCpuEnvModes) {
  const uint32_t found[2] = {0x178BFBFF, 0x7EF8320B};
  char keep_all_plus_marker[64];
  // The first word is the low half of the number, so found[1] is printed first. The text replaces
  // the pair with itself plus bit 30, which may be added without having been detected.
  std::snprintf(keep_all_plus_marker, sizeof keep_all_plus_marker, "0x%08X%08X", found[1],
                found[0] | bit(30));
  struct Case {
    std::string text;
    uint32_t w0, w1;
  };
  // 0x200000000000000 is bit 57 of the number and so bit 25 of the second word. "0X10" reads as
  // decimal 0 and replaces the pair with zeros, while text without a number, such as "" or "0x",
  // changes nothing.
  const Case cases[] = {
      {"~0x200000000000000", found[0], found[1] & ~bit(25)},
      {"~0x0000000100000001", found[0] & ~1u, found[1] & ~1u},
      {"|0x40000000", found[0] | bit(30), found[1]},
      {"|0x1", found[0], found[1]},
      {keep_all_plus_marker, found[0] | bit(30), found[1]},
      {"0X10", 0, 0},
      {"0", 0, 0},
      {"1", 1, 0},
      {"~ 1", found[0] & ~1u, found[1]},
      {"~0:~0x20", found[0], found[1]},  // the first half stops at ':'
      {"", found[0], found[1]},
      {"~", found[0], found[1]},
      {"|", found[0], found[1]},
      {"0x", found[0], found[1]},
      {"~zz", found[0], found[1]},
  };
  for (const auto& c : cases) {
    uint32_t w[2] = {found[0], found[1]};
    handle_cpu_env(w, c.text.c_str());
    EXPECT_EQ(w[0], c.w0) << c.text;
    EXPECT_EQ(w[1], c.w1) << c.text;
  }
  // A pair that detection left empty takes any value.
  uint32_t empty[2] = {0, 0};
  // On a pair with some bits found but not these, the same request would end the process.
  handle_cpu_env(empty, "0x1234567800000005");
  EXPECT_EQ(empty[0], 5u);
  EXPECT_EQ(empty[1], 0x12345678u);
}

std::string words_text(const uint32_t* w) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%08X %08X %08X %08X", w[0], w[1], w[2], w[3]);
  return buf;
}

// The override is read by the load-time constructor, so each case runs in a child process.
TEST(CpuCapOverride, EnvironmentAtLoad) {
  // The child enters this same test body, so this branch must return before it starts children of
  // its own.
  if (test_support::in_child()) {
    test_support::child_report("words", words_text(TESSIL_ia32cap_P));
    return;
  }
  const uint32_t* d = tessil_test::detected_words();
  char keep_all_plus_marker[64];
  std::snprintf(keep_all_plus_marker, sizeof keep_all_plus_marker, "0x%08X%08X", d[1],
                d[0] | bit(30));
  struct Case {
    std::string text;
    uint32_t w[4];
  };
  // 0x10000000000 is bit 40 and so bit 8 of word 1. The part after the colon acts on word 2, and a
  // second colon ends that number, so the rest is ignored.
  const Case cases[] = {
      {"~0x200000000000000", {d[0], d[1] & ~bit(25), d[2], d[3]}},
      {"~0:~0x20", {d[0], d[1], d[2] & ~bit(5), d[3]}},
      {"~0x10000000000:~0x20000000:ignored", {d[0], d[1] & ~bit(8), d[2] & ~bit(29), d[3]}},
      {keep_all_plus_marker, {d[0] | bit(30), d[1], d[2], d[3]}},
      {"0X10", {0, 0, d[2], d[3]}},
      {"", {d[0], d[1], d[2], d[3]}},
      {"~", {d[0], d[1], d[2], d[3]}},
  };
  for (const auto& c : cases) {
    auto r = test_support::run_current_test_in_child({{"TESSIL_ia32cap", c.text}});
    ASSERT_EQ(r.status, 0) << c.text << "\n" << r.output;
    EXPECT_EQ(r.values["words"], words_text(c.w)) << c.text;
  }
  EXPECT_EQ(words_text(TESSIL_ia32cap_P), words_text(d)) << "this process has no override";
}

TEST(CpuCapOverride, AskingForAMissingCapabilityAborts) {
  if (test_support::in_child()) {
    // Not reached when the constructor aborts, so a missing report shows that the process ended at
    // load.
    test_support::child_report("survived", "yes");
    return;
  }
  // Word 1 bit 11 is always cleared by detection, so no processor can be asked for it.
  const uint32_t* d = tessil_test::detected_words();
  // 0x80000000000 is bit 43 and so bit 11 of the second word, which the message prints as 0x00
  // 0x800.
  auto r = test_support::run_current_test_in_child({{"TESSIL_ia32cap", "|0x80000000000"}}, {}, test_support::ChildEnd::kEndsTheProcess);
  EXPECT_EQ(r.status, 128 + SIGABRT) << r.output;
  EXPECT_EQ(r.values.count("survived"), 0u);
  char expected[200];
  std::snprintf(expected, sizeof expected,
                "Fatal Error: HW capability found: 0x%02X 0x%02X, but HW capability "
                "requested: 0x%02X 0x%02X.\n",
                d[0], d[1], 0u, 0x800u);
  EXPECT_NE(r.output.find(expected), std::string::npos) << r.output;
}

// Run by the CTest matrix under each named mask (TESSIL_TEST_MASK names the one in force).
TEST(DispatchCpuCap, MaskReadBack) {
  struct Mask {
    uint32_t clear[4];
    uint32_t set[4];
  };
  // Rows give the bits to clear and to set in each word. no_avx2_bmi is no_avx512 plus bits 3, 5
  // and 8 of word 2. adx_only clears bit 8 and bmi2_only clears bit 19, so those names tell what
  // stays.
  const std::map<std::string, Mask> masks = {
      {"no_avx512", {{0, 0, 0xD0230000, 0}, {}}},
      {"no_avx2_bmi", {{0, 0, 0xD0230128, 0}, {}}},
      {"no_avx", {{0, 0x10001000, 0xD0230128, 0}, {}}},
      {"no_aesni_pclmul", {{0, 0x02000002, 0, 0x600}, {}}},
      {"no_ssse3", {{0, 0x10181200, 0xD0230128, 0}, {}}},
      {"no_sha", {{0, 0, 0x20000000, 0}, {}}},
      {"all_zero", {{~0u, ~0u, ~0u, ~0u}, {}}},
      {"no_intel", {{0x40000000, 0, 0, 0}, {}}},
      {"intel_forced", {{}, {0x40000000, 0, 0, 0}}},
      {"intel_avx", {{0, 0, 0x20000020, 0}, {0x40000000, 0, 0, 0}}},
      {"no_bmi2_adx", {{0, 0, 0x80100, 0}, {}}},
      {"bmi2_only", {{0, 0, 0x80000, 0}, {}}},
      {"adx_only", {{0, 0, 0x100, 0}, {}}},
      {"no_bmi1", {{0, 0, 0x8, 0}, {}}},
  };
  const char* name = std::getenv("TESSIL_TEST_MASK");
  const uint32_t* d = tessil_test::detected_words();
  Mask mask{};
  if (name != nullptr) {
    auto it = masks.find(name);
    ASSERT_NE(it, masks.end()) << "unknown mask " << name;
    mask = it->second;
  } else if (std::getenv("TESSIL_ia32cap") != nullptr) {
    GTEST_SKIP() << "TESSIL_ia32cap is set without TESSIL_TEST_MASK naming it";
  }
  uint32_t expected[4];
  // Starts from the words detected on this machine, so a feature it lacks stays missing unless the
  // mask sets it.
  for (int i = 0; i < 4; i++) expected[i] = (d[i] & ~mask.clear[i]) | mask.set[i];
  EXPECT_EQ(words_text(TESSIL_ia32cap_P), words_text(expected)) << (name ? name : "no mask");
}

}  // namespace
