/*
 * Hashes bytes with SHA-256 and gives the digest as hex, either in one call or through a context
 * that update feeds and finish_hex closes. Both ways end in to_hex, so equal input gives equal
 * text.
 */
#include "kiv_util/sha256.hpp"

#include "tessil/crypto/core/sha/sha.hpp"

namespace kiv_util {

namespace {

std::string to_hex(const uint8_t* digest, std::size_t n) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    // High nibble first: 0xba becomes "ba".
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  uint8_t digest[tessil::SHA256_DIGEST_LENGTH];
  tessil::SHA256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), digest);
  return to_hex(digest, sizeof digest);
}

struct Sha256::State {
  tessil::SHA256_CTX ctx;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { tessil::SHA256_Init(&state_->ctx); }
// Defaulted here rather than in the header because unique_ptr needs a complete State to delete it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) { tessil::SHA256_Update(&state_->ctx, bytes.data(), bytes.size()); }

std::string Sha256::finish_hex() {
  uint8_t digest[tessil::SHA256_DIGEST_LENGTH];
  tessil::SHA256_Final(digest, &state_->ctx);
  return to_hex(digest, sizeof digest);
}

}  // namespace kiv_util
