#pragma once
// An owned library byte builder, and its conversion into an owned byte vector.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil_wrapper/error.hpp"

namespace tessil_wrapper {

class TsCBB {
 public:
  // A growable builder; a failed allocation leaves it in the error state, so into_vec fails.
  explicit TsCBB(size_t initial_capacity = 64);
  TsCBB(const TsCBB&) = delete;
  TsCBB& operator=(const TsCBB&) = delete;
  ~TsCBB() { tessil::CBB_cleanup(&cbb_); }

  tessil::CBB* get() { return &cbb_; }
  // The bytes written, as a vector of exactly their length; the builder is cleaned up either way.
  std::expected<std::vector<uint8_t>, error::Unspecified> into_vec() &&;

 private:
  tessil::CBB cbb_;
};

}  // namespace tessil_wrapper
