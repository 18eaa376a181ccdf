#pragma once
// What the RSA code's test hooks have seen, process-wide: renewals of blinding pairs and keys
// whose private values were completed. The hooks are defined once, in core/rsa/rsa_test.cpp.

#include <atomic>

namespace tessil_test {

inline std::atomic<int> rsa_blinding_renewals{0};
inline std::atomic<int> rsa_private_key_freezes{0};

}  // namespace tessil_test
