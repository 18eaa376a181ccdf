#pragma once
// Owned numbers and pools for the number code's tests, numbers made from words, and the
// secret marking of a number's words for the constant-time cases.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/test/secret.hpp"

namespace tessil_test {

struct BnDeleter {
  void operator()(tessil::BIGNUM* bn) const { tessil::BN_free(bn); }
};
using Num = std::unique_ptr<tessil::BIGNUM, BnDeleter>;

struct CtxDeleter {
  void operator()(tessil::BN_CTX* ctx) const { tessil::BN_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<tessil::BN_CTX, CtxDeleter>;

// A number of exactly these words (least significant first) and sign.
inline Num make(const std::vector<tessil::BN_ULONG>& words, bool neg = false) {
  Num bn(tessil::BN_new());
  EXPECT_NE(bn, nullptr);
  EXPECT_EQ(tessil::bn_set_words(bn.get(), words.data(), words.size()), 1);
  tessil::BN_set_negative(bn.get(), neg);
  return bn;
}

// A one-word number of that value and sign.
inline Num num(long long v) {
  Num bn = make({v < 0 ? 0 - static_cast<tessil::BN_ULONG>(v) : static_cast<tessil::BN_ULONG>(v)});
  tessil::BN_set_negative(bn.get(), v < 0);
  return bn;
}

// A number from hexadecimal digits.
inline Num hex_num(const std::string& hex) {
  tessil::BIGNUM* bn = nullptr;
  EXPECT_GT(tessil::BN_hex2bn(&bn, hex.c_str()), 0) << hex;
  return Num(bn);
}

inline std::vector<tessil::BN_ULONG> random_words(std::mt19937_64& rng, size_t n) {
  std::vector<tessil::BN_ULONG> w(n);
  for (auto& x : w) x = rng();
  return w;
}

// Words with few or many bits set (all ones, zero, or a random run of low bits), so that short
// words and long carry runs both come up.
inline std::vector<tessil::BN_ULONG> mixed_words(std::mt19937_64& rng, size_t n) {
  std::vector<tessil::BN_ULONG> w(n);
  for (auto& x : w) {
    const int kind = static_cast<int>(rng() % 8);
    x = kind == 0 ? tessil::BN_MASK2 : kind == 1 ? 0 : rng() >> (rng() % 64);
  }
  return w;
}

// The words of a random number below <n>, of as many words: its top word is below n's (zero when
// n's is zero).
inline std::vector<tessil::BN_ULONG> below(std::mt19937_64& rng, const std::vector<tessil::BN_ULONG>& n) {
  std::vector<tessil::BN_ULONG> a = random_words(rng, n.size());
  a.back() = n.back() == 0 ? 0 : rng() % n.back();
  return a;
}

struct MontDeleter {
  void operator()(tessil::BN_MONT_CTX* m) const { tessil::BN_MONT_CTX_free(m); }
};
using Mont = std::unique_ptr<tessil::BN_MONT_CTX, MontDeleter>;

inline std::vector<tessil::BN_ULONG> words_of(const tessil::BIGNUM* bn) {
  return std::vector<tessil::BN_ULONG>(bn->d, bn->d + bn->width);
}

inline void secret_words(const tessil::BIGNUM* bn) {
  secret(bn->d, sizeof(tessil::BN_ULONG) * bn->width);
}
inline void declassify_words(const tessil::BIGNUM* bn) {
  declassify(bn->d, sizeof(tessil::BN_ULONG) * bn->width);
}

// The methods the products of this thread took (bn_mul_path_for_testing, defined once in
// mul_test.cpp, appends to it), while a PathLog lives.
inline thread_local std::vector<std::pair<tessil::bn_mul_path, int>>* path_log = nullptr;

class PathLog {
 public:
  PathLog() { path_log = &paths_; }
  ~PathLog() { path_log = nullptr; }
  PathLog(const PathLog&) = delete;
  PathLog& operator=(const PathLog&) = delete;
  std::vector<std::pair<tessil::bn_mul_path, int>> take() { return std::exchange(paths_, {}); }

 private:
  std::vector<std::pair<tessil::bn_mul_path, int>> paths_;
};

}  // namespace tessil_test
