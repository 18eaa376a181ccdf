#pragma once
// Feeding a message to a streaming hash in pieces.

#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace tessil_test {

using Piece = std::pair<const uint8_t*, size_t>;

// `msg` cut into pieces of `size` bytes (the last one shorter).
inline std::vector<Piece> pieces_of(const std::vector<uint8_t>& msg, size_t size) {
  std::vector<Piece> out;
  for (size_t at = 0; at < msg.size(); at += size) {
    out.emplace_back(msg.data() + at, std::min(size, msg.size() - at));
  }
  return out;
}

// `msg` cut at random points, empty pieces included.
inline std::vector<Piece> random_pieces(const std::vector<uint8_t>& msg, std::mt19937_64& rng,
                                        size_t max_piece) {
  std::vector<Piece> out;
  size_t at = 0;
  while (at < msg.size()) {
    const size_t n = std::min<size_t>(msg.size() - at, rng() % (max_piece + 1));
    out.emplace_back(msg.data() + at, n);
    at += n;
  }
  return out;
}

// The ways a test feeds one message to a hash of block (or rate) `block`: whole, and in pieces
// of 1, block - 1, block and block + 1 bytes, and at random points.
inline std::vector<std::vector<Piece>> standard_splits(const std::vector<uint8_t>& msg,
                                                       size_t block, std::mt19937_64& rng) {
  std::vector<std::vector<Piece>> out = {{{msg.data(), msg.size()}}};
  for (size_t size : {size_t{1}, block - 1, block, block + 1}) out.push_back(pieces_of(msg, size));
  out.push_back(random_pieces(msg, rng, 3 * block));
  return out;
}

}  // namespace tessil_test
