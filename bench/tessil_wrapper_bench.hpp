#pragma once
// What both sides of tessil_wrapper_bench share: a key and a signature made by libcrypto
// (tessil_wrapper_bench_libcrypto.cpp), which both sides verify. Plain types only, so that the
// libcrypto side never meets the library's headers.

#include <cstdint>
#include <vector>

namespace wrapper_bench {

struct Fixture {
  std::vector<uint8_t> spki, msg, sig;
};

const Fixture& rsa2048_fixture();
const Fixture& p256_fixture();

}  // namespace wrapper_bench
