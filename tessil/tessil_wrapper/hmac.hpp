#pragma once
// HMAC of the wrapper layer (RFC 2104) over the library's HMAC: a `Key` holding its bytes in a
// library block (wiped when it is released), the one-shot `sign` and the streaming `Context`.
//
//   hmac::Key key(hmac::HMAC_SHA256, secret);
//   hmac::Tag tag = hmac::sign(key, message);
//   hmac::Context ctx(key);  ctx.update(part1);  ctx.update(part2);  tag = std::move(ctx).finish();

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tessil_wrapper/digest.hpp"

namespace base {
class DebugFormatter;
}

TESSIL_BEGIN_NAMESPACE
struct hmac_ctx_st;
TESSIL_END_NAMESPACE

namespace tessil_wrapper::hmac {

// HMAC over one digest.
struct Algorithm {
  const digest::Algorithm* hash;
  const digest::Algorithm& digest_algorithm() const { return *hash; }
  size_t len() const { return hash->output_len; }
};

inline constexpr Algorithm HMAC_SHA256{&digest::SHA256};
inline constexpr Algorithm HMAC_SHA384{&digest::SHA384};
inline constexpr Algorithm HMAC_SHA512{&digest::SHA512};

// A finished MAC: the first `algorithm().len()` bytes of a 64-byte buffer, wiped when it goes
// (a MAC is often a key of the next step).
class Tag {
 public:
  Tag(const Algorithm& algorithm, const std::array<uint8_t, digest::MAX_OUTPUT_LEN>& value)
      : algorithm_(algorithm), value_(value) {}
  Tag(const Tag&) = default;
  Tag& operator=(const Tag&) = default;
  ~Tag();
  const Algorithm& algorithm() const { return algorithm_; }
  std::span<const uint8_t> as_ref() const { return {value_.data(), algorithm_.len()}; }

 private:
  Algorithm algorithm_;
  std::array<uint8_t, digest::MAX_OUTPUT_LEN> value_;
};

// A MAC key. Its bytes live in a block of their own that is wiped before it is freed; a copy
// is a new block. Any length is accepted: a key longer than the digest's block is hashed
// first, as RFC 2104 says.
class Key {
 public:
  Key(const Algorithm& algorithm, std::span<const uint8_t> key_value);
  Key(const Key& other);
  Key& operator=(const Key& other);
  Key(Key&& other) noexcept;
  Key& operator=(Key&& other) noexcept;
  ~Key();

  const Algorithm& algorithm() const { return algorithm_; }
  // "Key { algorithm: SHA256 }": the key bytes are never shown.
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  friend class Context;
  void release();

  Algorithm algorithm_;
  uint8_t* data_ = nullptr;  // a library block, null for an empty key
  size_t len_ = 0;
};

// A MAC in progress under one key. Move-only.
class Context {
 public:
  explicit Context(const Key& key);
  Context(Context&& other) noexcept;
  Context& operator=(Context&& other) noexcept;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context();

  const Algorithm& algorithm() const { return algorithm_; }
  void update(std::span<const uint8_t> data);
  // The MAC of everything fed; consumes the context.
  Tag finish() &&;

 private:
  Algorithm algorithm_;
  tessil::hmac_ctx_st* ctx_;  // a library block, null once moved from or finished
};

// One key, one message.
Tag sign(const Key& key, std::span<const uint8_t> data);

}  // namespace tessil_wrapper::hmac
