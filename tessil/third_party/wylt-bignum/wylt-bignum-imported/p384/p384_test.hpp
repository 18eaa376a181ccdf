#pragma once
// What the P-384 tests share: 6- and 18-limb values as hex, the forms of the routines, and the
// python3 prelude (the curve from python3-cryptography, Montgomery-Jacobian conversions, affine
// formulas) that the oracle scripts start with.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tessil/test/verified.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/nist_test.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p384/p384_internal.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

namespace p384_test {

using Fe = std::array<uint64_t, 6>;
using Point = std::array<uint64_t, 18>;

// A big-endian hex text (up to 16·k digits) as k limbs.
template <size_t K>
std::array<uint64_t, K> from_hex(std::string hex) {
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == ' ')) hex.pop_back();
  std::array<uint64_t, K> out{};
  for (size_t i = 0; i < K && 16 * i < hex.size(); i++) {
    const size_t end = hex.size() - 16 * i;
    const size_t begin = end >= 16 ? end - 16 : 0;
    out[i] = std::stoull(hex.substr(begin, end - begin), nullptr, 16);
  }
  return out;
}
template <size_t K>
std::string hx(const std::array<uint64_t, K>& v) {
  return tessil_test::limbs_hex(v.data(), K);
}

inline const Fe kP = {tessil::p_384[0], tessil::p_384[1], tessil::p_384[2],
                      tessil::p_384[3], tessil::p_384[4], tessil::p_384[5]};

// The routines of one form.
struct Form {
  const char* name;
  void (*montmul)(uint64_t*, const uint64_t*, const uint64_t*);
  void (*montsqr)(uint64_t*, const uint64_t*);
  void (*amontsqr)(uint64_t*, const uint64_t*);
  void (*tomont)(uint64_t*, const uint64_t*);
  void (*deamont)(uint64_t*, const uint64_t*);
  void (*montjdouble)(uint64_t*, const uint64_t*);
};

inline const Form kAlt{"alt",
                       tessil::bignum_montmul_p384_alt,
                       tessil::bignum_montsqr_p384_alt,
                       tessil::bignum_amontsqr_p384_alt,
                       tessil::bignum_tomont_p384_alt,
                       tessil::bignum_deamont_p384_alt,
                       tessil::p384_montjdouble_alt};
inline const Form kMulx{"mulx",
                        tessil::bignum_montmul_p384,
                        tessil::bignum_montsqr_p384,
                        tessil::bignum_amontsqr_p384,
                        tessil::bignum_tomont_p384,
                        tessil::bignum_deamont_p384,
                        tessil::p384_montjdouble};

// The portable form, and the MULX form where it can run.
inline std::vector<const Form*> runnable_forms() {
  std::vector<const Form*> forms{&kAlt};
  if (tessil_test::mulx_runnable()) forms.push_back(&kMulx);
  return forms;
}

// The python3 prelude for P-384 (nist_test.hpp).
inline const std::string kPyPrelude = nist_test::python_prelude(384);

}  // namespace p384_test
