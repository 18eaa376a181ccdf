#pragma once
// Digests of the wrapper layer: the algorithm descriptors, their mapping onto the library's
// message digests, the streaming `Context` (with clone, for the TLS transcript hash) and the
// one-shot SHA-2 functions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE
struct env_md_st;
struct env_md_ctx_st;
TESSIL_END_NAMESPACE

namespace tessil_wrapper::digest {

// One byte naming a hash; wider than the descriptors the program carries.
enum class AlgorithmID : uint8_t {
  SHA1 = 0,
  SHA224 = 1,
  SHA256 = 2,
  SHA384 = 3,
  SHA512 = 4,
  SHA512_256 = 5,
  SHA3_256 = 6,
  SHA3_384 = 7,
  SHA3_512 = 8,
};

inline constexpr size_t MAX_OUTPUT_LEN = 64;

struct Algorithm {
  // Hashes `data` into `out`, which has room for output_len bytes.
  void (*one_shot)(std::span<const uint8_t> data, uint8_t* out);
  size_t output_len;
  size_t chaining_len;
  size_t block_len;
  uint64_t max_input_len;
  AlgorithmID id;
};

void sha1_digest(std::span<const uint8_t> data, uint8_t* out);
void sha256_digest(std::span<const uint8_t> data, uint8_t* out);
void sha384_digest(std::span<const uint8_t> data, uint8_t* out);
void sha512_digest(std::span<const uint8_t> data, uint8_t* out);

// Only for what an outside format fixes (file names derived from a SHA-1), never for security.
inline constexpr Algorithm SHA1_FOR_LEGACY_USE_ONLY{sha1_digest, 20, 20, 64, UINT64_MAX, AlgorithmID::SHA1};
inline constexpr Algorithm SHA256{sha256_digest, 32, 32, 64, UINT64_MAX, AlgorithmID::SHA256};
inline constexpr Algorithm SHA384{sha384_digest, 48, 64, 128, UINT64_MAX, AlgorithmID::SHA384};
inline constexpr Algorithm SHA512{sha512_digest, 64, 64, 128, UINT64_MAX, AlgorithmID::SHA512};

// The library digest of an identifier; an identifier without one is an internal fault.
const tessil::env_md_st* match_digest_type(AlgorithmID id);

// Owns one library digest context, cleaned up (and its block released) when dropped.
class DigestContext {
 public:
  // Initialised for the digest of `algorithm`.
  explicit DigestContext(const Algorithm& algorithm);
  DigestContext(DigestContext&& other) noexcept : ctx_(other.ctx_) { other.ctx_ = nullptr; }
  DigestContext& operator=(DigestContext&& other) noexcept;
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;
  ~DigestContext();

  // A new context with a copy of this one's state.
  DigestContext try_clone() const;

  tessil::env_md_ctx_st* get() const { return ctx_; }

 private:
  DigestContext() = default;
  tessil::env_md_ctx_st* ctx_ = nullptr;
};

// A finished hash: the first `algorithm().output_len` bytes of a 64-byte buffer.
class Digest {
 public:
  Digest(const Algorithm& algorithm, const std::array<uint8_t, MAX_OUTPUT_LEN>& value)
      : algorithm_(&algorithm), value_(value) {}
  const Algorithm& algorithm() const { return *algorithm_; }
  std::span<const uint8_t> as_ref() const { return {value_.data(), algorithm_->output_len}; }

 private:
  const Algorithm* algorithm_;
  std::array<uint8_t, MAX_OUTPUT_LEN> value_;
};

struct ContextTestPeer;

// A hash in progress. Move-only; `clone` forks it.
class Context {
 public:
  explicit Context(const Algorithm& algorithm)
      : algorithm_(&algorithm), ctx_(algorithm) {}
  Context(Context&&) noexcept = default;
  Context& operator=(Context&&) noexcept = default;

  const Algorithm& algorithm() const { return *algorithm_; }
  // Feeds `data`. Going past the algorithm's maximum input is an internal fault
  // ("digest update failed"), and then nothing has changed.
  void update(std::span<const uint8_t> data);
  // An independent copy of the state so far; this context goes on.
  Context clone() const;
  // The digest of everything fed; consumes the context.
  Digest finish() &&;

 private:
  friend struct ContextTestPeer;
  Context(const Context& source, DigestContext ctx);

  const Algorithm* algorithm_;
  DigestContext ctx_;
  uint64_t msg_len_ = 0;
  bool max_input_reached_ = false;
};

// Start, one update, finish.
Digest digest(const Algorithm& algorithm, std::span<const uint8_t> data);

}  // namespace tessil_wrapper::digest
