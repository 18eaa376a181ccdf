// libFuzzer target: any input through the DER reader and its typed getters.

#include <cstddef>
#include <cstdint>

#include "tessil/test/der_walk.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessil_test::walk_der(data, size);
  return 0;
}
