/*
 * Starts a library byte builder and turns its finished contents into a vector, freeing the
 * library's copy.
 */
#include "tessil_wrapper/cbb.hpp"

#include "tessil/crypto/mem.hpp"

namespace tessil_wrapper {

TsCBB::TsCBB(size_t initial_capacity) {
  if (tessil::CBB_init(&cbb_, initial_capacity) != 1) {
    // Gives the destructor's CBB_cleanup defined contents to work on after a failed start.
    tessil::CBB_zero(&cbb_);
  }
}

std::expected<std::vector<uint8_t>, error::Unspecified> TsCBB::into_vec() && {
  uint8_t* data = nullptr;
  size_t len = 0;
  if (tessil::CBB_finish(&cbb_, &data, &len) != 1 || data == nullptr) {
    tessil::TESSIL_free(data);
    tessil::CBB_cleanup(&cbb_);
    return std::unexpected(error::Unspecified{});
  }
  std::vector<uint8_t> out(data, data + len);
  tessil::TESSIL_free(data);
  tessil::CBB_cleanup(&cbb_);
  return out;
}

}  // namespace tessil_wrapper
