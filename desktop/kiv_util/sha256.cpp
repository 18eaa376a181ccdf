#include "kiv_util/sha256.hpp"

#include "tessil/crypto/core/sha/sha.hpp"

namespace kiv_util {

std::string sha256_hex(std::string_view bytes) {
  uint8_t digest[tessil::SHA256_DIGEST_LENGTH];
  tessil::SHA256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), digest);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof digest);
  for (uint8_t b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

}  // namespace kiv_util
