#pragma once
// The harness of the fixed-size curve routines' tests: k-limb numbers as text, the adversarial
// generator of inputs, the python3 big-integer oracle, and the helpers of the constant-time
// suites (ConstantTimeVerified…: secrets undefined under memcheck; one input of four chosen by
// TESSIL_CT_INPUT when callgrind counts instructions per input).

#include <gtest/gtest.h>
#include <valgrind/memcheck.h>
#include <valgrind/valgrind.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tessil/test/cpu.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/secret.hpp"

namespace tessil_test {

using Limbs = std::vector<uint64_t>;

// The value as big-endian hex digits (python's int(s, 16) reads it back).
inline std::string limbs_hex(const uint64_t* v, size_t k) {
  std::string out;
  char buf[17];
  for (size_t i = k; i-- > 0;) {
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v[i]));
    out += buf;
  }
  return out;
}
inline std::string limbs_hex(const Limbs& v) { return limbs_hex(v.data(), v.size()); }

// v + d or v - d (d small) modulo 2^(64k); `wrapped` tells whether it left [0, 2^(64k)).
inline Limbs limbs_add_small(Limbs v, uint64_t d, bool* wrapped = nullptr) {
  for (auto& l : v) {
    const uint64_t before = l;
    l += d;
    d = l < before ? 1 : 0;
  }
  if (wrapped != nullptr) *wrapped = d != 0;
  return v;
}
inline Limbs limbs_sub_small(Limbs v, uint64_t d, bool* wrapped = nullptr) {
  for (auto& l : v) {
    const uint64_t before = l;
    l -= d;
    d = l > before ? 1 : 0;
  }
  if (wrapped != nullptr) *wrapped = d != 0;
  return v;
}
// 2^b as k limbs (b below 64k).
inline Limbs limbs_pow2(size_t k, unsigned b) {
  Limbs v(k, 0);
  v[b / 64] = uint64_t{1} << (b % 64);
  return v;
}

// Inputs that break carry and reduction logic: 0, 1, small values, all-ones limbs, p, p ± j,
// 2p ± j, 2^b ± j at limb and modulus boundaries, values in [p, 2^(64k)), limbs drawn from
// {0, 1, 2^63 - 1, 2^63, 2^64 - 1, random}, and uniform random values; `count` in all.
inline std::vector<Limbs> adversarial_values(const Limbs& p, size_t count, uint32_t seed) {
  const size_t k = p.size();
  std::mt19937_64 rng(seed);
  std::vector<Limbs> out;
  auto add_both = [&](const Limbs& base, uint64_t j) {
    bool w = false;
    Limbs v = limbs_add_small(base, j, &w);
    if (!w) out.push_back(v);
    v = limbs_sub_small(base, j, &w);
    if (!w) out.push_back(v);
  };
  for (uint64_t small : {0ull, 1ull, 2ull, 3ull, 19ull, 37ull, 38ull, 121666ull}) {
    Limbs v(k, 0);
    v[0] = small;
    out.push_back(v);
  }
  const Limbs ones(k, ~uint64_t{0});
  for (uint64_t j : {0ull, 1ull, 18ull, 19ull, 20ull, 37ull, 38ull, 39ull}) {
    out.push_back(limbs_sub_small(ones, j));
  }
  Limbs twop(k, 0);
  bool twop_fits = (p[k - 1] >> 63) == 0;
  if (twop_fits) {
    uint64_t carry = 0;
    for (size_t i = 0; i < k; i++) {
      twop[i] = (p[i] << 1) | carry;
      carry = p[i] >> 63;
    }
  }
  for (uint64_t j : {0ull, 1ull, 2ull, 18ull, 19ull, 38ull, 39ull, 1000ull}) {
    add_both(p, j);
    if (twop_fits) add_both(twop, j);
  }
  unsigned bits = 64 * static_cast<unsigned>(k);
  while (bits > 0 && !((p[(bits - 1) / 64] >> ((bits - 1) % 64)) & 1)) bits--;
  for (unsigned b = 63; b < 64 * k; b += 64) {
    for (unsigned bb : {b - 1, b, b + 1}) {
      if (bb >= 64 * k) continue;
      for (uint64_t j : {0ull, 1ull, 19ull}) add_both(limbs_pow2(k, bb), j);
    }
  }
  for (unsigned bb : {bits - 2, bits - 1, bits}) {
    if (bb < 64 * k) {
      for (uint64_t j : {0ull, 1ull, 19ull, 38ull}) add_both(limbs_pow2(k, bb), j);
    }
  }
  const uint64_t limb_kinds[] = {0, 1, 0x7fffffffffffffff, 0x8000000000000000, ~uint64_t{0}};
  while (out.size() < count) {
    Limbs v(k);
    switch (out.size() % 3) {
      case 0:  // limbs from the kinds, some random
        for (auto& l : v) l = rng() % 6 == 5 ? rng() : limb_kinds[rng() % 5];
        break;
      case 1:  // in [p, 2^(64k)): p OR random bits outside p, so below p + ~p = 2^(64k) - 1
        for (size_t i = 0; i < k; i++) v[i] = p[i] | (rng() & ~p[i]);
        break;
      default:
        for (auto& l : v) l = rng();
        break;
    }
    out.push_back(v);
  }
  out.resize(count);
  return out;
}

// Runs the python3 oracle `script` over `lines` (one case a line). The script prints
// "checked N failed F" and at most a few failing lines before it. Returns its output.
inline std::string run_oracle(const std::string& script, const std::string& lines,
                              size_t expected_cases) {
  const std::string out = python_output(script, lines);
  const std::string want = "checked " + std::to_string(expected_cases) + " failed 0";
  EXPECT_NE(out.find(want), std::string::npos) << out.substr(0, 4000);
  return out;
}

// Whether the MULX forms can run here: the processor has BMI2 and ADX, or the test runs under
// valgrind, whose processor model hides ADX from CPUID but executes MULX, ADCX and ADOX.
inline bool mulx_runnable() {
  return RUNNING_ON_VALGRIND || (cpu_has(kBMI2) && cpu_has(kADX));
}

// The constant-time suites run each case on four inputs. Under callgrind each run takes the one
// that TESSIL_CT_INPUT names, so that the instruction counts of the four runs can be compared.
inline bool ct_input_selected(int index) {
  const char* only = std::getenv("TESSIL_CT_INPUT");
  return only == nullptr || *only == '\0' || std::atoi(only) == index;
}
inline void ct_secret(void* p, size_t n) { secret(p, n); }
inline void ct_public(void* p, size_t n) { declassify(p, n); }

}  // namespace tessil_test
