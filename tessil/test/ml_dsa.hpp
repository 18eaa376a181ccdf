#pragma once
// The ML-DSA parameter record of a set by its number (44, 65 or 87), for the ML-DSA suites.

#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/params.hpp"

namespace tessil_test {

inline tessil::ml_dsa_params params_for(int set) {
  tessil::ml_dsa_params p{};
  switch (set) {
    case 44: tessil::ml_dsa_44_params_init(&p); break;
    case 65: tessil::ml_dsa_65_params_init(&p); break;
    default: tessil::ml_dsa_87_params_init(&p); break;
  }
  return p;
}

}  // namespace tessil_test
