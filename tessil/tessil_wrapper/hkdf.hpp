#pragma once
// HKDF of the wrapper layer (RFC 5869): a pseudorandom key `Prk`, either the key itself
// (expand-only) or an input secret and salt whose extraction runs with every expansion, and
// the pending output `Okm` that `fill` writes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <span>
#include <variant>

#include "tessil_wrapper/digest.hpp"
#include "tessil_wrapper/error.hpp"

namespace tessil_wrapper::hkdf {

// HKDF over one digest.
struct Algorithm {
  const digest::Algorithm* hash;
  size_t len() const { return hash->output_len; }
};

inline constexpr Algorithm HKDF_SHA256{&digest::SHA256};
inline constexpr Algorithm HKDF_SHA384{&digest::SHA384};
inline constexpr Algorithm HKDF_SHA512{&digest::SHA512};

inline constexpr size_t MAX_PRK_LEN = 64;
inline constexpr size_t MAX_SALT_LEN = 80;

// Secret bytes shared by the `Prk`s that extract from them; wiped when the last one drops them.
class SharedSecret {
 public:
  explicit SharedSecret(std::span<const uint8_t> bytes);
  SharedSecret(const SharedSecret&) = delete;
  SharedSecret& operator=(const SharedSecret&) = delete;
  ~SharedSecret();
  std::span<const uint8_t> bytes() const { return {data_, len_}; }

 private:
  uint8_t* data_;  // a library block
  size_t len_;
};

// The pseudorandom key itself.
struct ExpandOnly {
  std::array<uint8_t, MAX_PRK_LEN> prk{};
  size_t len = 0;
};

// Extract and expand together on every expansion.
struct DeferredExtract {
  std::shared_ptr<const SharedSecret> secret;
  std::array<uint8_t, MAX_SALT_LEN> salt{};
  size_t salt_len = 0;
};

using PrkMode = std::variant<ExpandOnly, DeferredExtract>;

class Okm;
class Salt;

class Prk {
 public:
  // An expand-only key from the pseudorandom key bytes (at most 64; more is an internal fault).
  static Prk new_less_safe(Algorithm algorithm, std::span<const uint8_t> prk);
  Prk(const Prk&) = default;
  Prk& operator=(const Prk&) = default;
  ~Prk();

  Algorithm algorithm() const { return algorithm_; }
  const PrkMode& mode() const { return mode_; }

  // The pending output of `len` bytes for the info pieces, concatenated in order; more than
  // 255 blocks of the hash is `Unspecified`.
  std::expected<Okm, error::Unspecified> expand(std::span<const std::span<const uint8_t>> info,
                                                size_t len) const;
  std::expected<Okm, error::Unspecified> expand(
      std::initializer_list<std::span<const uint8_t>> info, size_t len) const;

 private:
  friend class Salt;
  Prk(Algorithm algorithm, PrkMode mode) : algorithm_(algorithm), mode_(std::move(mode)) {}
  Algorithm algorithm_;
  PrkMode mode_;
};

// An HKDF salt of at most 80 bytes.
class Salt {
 public:
  // More than 80 bytes is an internal fault ("Salt length limit exceeded.").
  Salt(Algorithm algorithm, std::span<const uint8_t> value);
  ~Salt();
  Algorithm algorithm() const { return algorithm_; }
  // A deferred-extract key holding a shared copy of `secret`.
  Prk extract(std::span<const uint8_t> secret) const;

 private:
  Algorithm algorithm_;
  std::array<uint8_t, MAX_SALT_LEN> value_{};
  size_t len_ = 0;
};

// Output keying material waiting to be written; `fill` uses it up.
class Okm {
 public:
  Okm(Okm&& other) noexcept;
  Okm& operator=(Okm&& other) noexcept;
  Okm(const Okm&) = delete;
  Okm& operator=(const Okm&) = delete;
  ~Okm();

  size_t len() const { return len_; }
  const Prk& prk() const { return prk_; }
  // Writes the output; `out` must be exactly len() bytes. The concatenated info is wiped and
  // released whatever the outcome, so a second fill fails.
  std::expected<void, error::Unspecified> fill(std::span<uint8_t> out);

 private:
  friend class Prk;
  Okm(const Prk& prk, uint8_t* info, size_t info_len, size_t len)
      : prk_(prk), info_(info), info_len_(info_len), len_(len) {}
  void release_info();

  Prk prk_;  // a copy, so that the output never outlives its key
  uint8_t* info_;  // a library block, null once used
  size_t info_len_;
  size_t len_;
};

inline std::expected<Okm, error::Unspecified> Prk::expand(
    std::initializer_list<std::span<const uint8_t>> info, size_t len) const {
  return expand(std::span<const std::span<const uint8_t>>(info.begin(), info.size()), len);
}

}  // namespace tessil_wrapper::hkdf
