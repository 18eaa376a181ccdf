#pragma once
// What the processor itself offers, for tests that call one implementation directly: such a
// test skips, with the reason printed, only when the processor (or the OS state it needs) lacks
// the feature, whatever the capability words say under an override.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil/crypto/core/cpucap/internal.hpp"

namespace tessil_test {

struct CpuFeature {
  const char* name;
  unsigned word;
  unsigned bit;
};

inline constexpr CpuFeature kPCLMULQDQ{"PCLMULQDQ", 1, 1};
inline constexpr CpuFeature kSSSE3{"SSSE3", 1, 9};
inline constexpr CpuFeature kSSE41{"SSE4.1", 1, 19};
inline constexpr CpuFeature kMOVBE{"MOVBE", 1, 22};
inline constexpr CpuFeature kPOPCNT{"POPCNT", 1, 23};
inline constexpr CpuFeature kAESNI{"AES-NI", 1, 25};
inline constexpr CpuFeature kAVX{"AVX", 1, 28};
inline constexpr CpuFeature kRDRAND{"RDRAND", 1, 30};
inline constexpr CpuFeature kBMI1{"BMI1", 2, 3};
inline constexpr CpuFeature kAVX2{"AVX2", 2, 5};
inline constexpr CpuFeature kBMI2{"BMI2", 2, 8};
inline constexpr CpuFeature kAVX512F{"AVX-512F", 2, 16};
inline constexpr CpuFeature kAVX512DQ{"AVX-512DQ", 2, 17};
inline constexpr CpuFeature kADX{"ADX", 2, 19};
inline constexpr CpuFeature kAVX512IFMA{"AVX-512IFMA", 2, 21};
inline constexpr CpuFeature kSHA{"SHA", 2, 29};
inline constexpr CpuFeature kAVX512BW{"AVX-512BW", 2, 30};
inline constexpr CpuFeature kAVX512VL{"AVX-512VL", 2, 31};
inline constexpr CpuFeature kVAES{"VAES", 3, 9};
inline constexpr CpuFeature kVPCLMULQDQ{"VPCLMULQDQ", 3, 10};

// The words detection gives on this processor, before any override.
inline const uint32_t* detected_words() {
  static const auto words = [] {
    struct W {
      uint32_t w[4];
    } r{};
    tessil::cpucap_detect(tessil::cpucap_hardware_source(), r.w);
    return r;
  }();
  return words.w;
}

inline bool cpu_has(const CpuFeature& f) { return (detected_words()[f.word] >> f.bit) & 1; }

// The names of the features the processor lacks, or an empty text.
inline std::string missing_features(const std::vector<CpuFeature>& features) {
  std::string missing;
  for (const auto& f : features) {
    if (!cpu_has(f)) {
      missing += missing.empty() ? "" : ", ";
      missing += f.name;
    }
  }
  return missing;
}

// While it lives, the capability words report the feature absent, so that the dispatch takes
// the other side (for example the portable ML-KEM path, with kAVX2).
class WithoutFeature {
 public:
  explicit WithoutFeature(const CpuFeature& f) : f_(f), saved_(tessil::TESSIL_ia32cap_P[f.word]) {
    tessil::TESSIL_ia32cap_P[f.word] &= ~(1u << f.bit);
  }
  ~WithoutFeature() { tessil::TESSIL_ia32cap_P[f_.word] = saved_; }
  WithoutFeature(const WithoutFeature&) = delete;
  WithoutFeature& operator=(const WithoutFeature&) = delete;

 private:
  CpuFeature f_;
  uint32_t saved_;
};

}  // namespace tessil_test

// Skips the test, printing why, when the processor lacks one of the features.
#define TESSIL_REQUIRE_CPU(...)                                                          \
  do {                                                                                   \
    const std::string tessil_missing_ = ::tessil_test::missing_features({__VA_ARGS__});  \
    if (!tessil_missing_.empty()) {                                                      \
      GTEST_SKIP() << "the processor lacks " << tessil_missing_;                         \
    }                                                                                    \
  } while (0)
