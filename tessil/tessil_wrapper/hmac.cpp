/*
 * Wraps the library's HMAC in owning types: a Key owns a block of key bytes, a Context built from
 * it absorbs data through update, and finish turns the result into a Tag. Key bytes are needed
 * only while the Context is constructed, so the Key may go away afterwards. A null context pointer
 * marks a Context that was finished or moved from, and using it again throws InternalFault.
 */
#include "tessil_wrapper/hmac.hpp"

#include <cstring>
#include <utility>

#include "base/debug.hpp"
#include "tessil/crypto/core/hmac/hmac.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil_wrapper/error.hpp"

namespace tessil_wrapper::hmac {

namespace {

// Returns a block the caller must free with TESSIL_free. Empty input gives nullptr without
// allocating, so a null result means an empty key, while a failed allocation throws.
uint8_t* copy_block(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return nullptr;
  auto* block = static_cast<uint8_t*>(tessil::TESSIL_malloc(bytes.size()));
  if (block == nullptr) throw InternalFault("Unable to allocate HMAC key", "TESSIL_malloc failed");
  std::memcpy(block, bytes.data(), bytes.size());
  return block;
}

// There is no default case, so a compiler can warn when a new id is left out; a value outside the
// enumeration falls through to "?".
std::string_view hash_name(digest::AlgorithmID id) {
  switch (id) {
    case digest::AlgorithmID::SHA1: return "SHA1";
    case digest::AlgorithmID::SHA224: return "SHA224";
    case digest::AlgorithmID::SHA256: return "SHA256";
    case digest::AlgorithmID::SHA384: return "SHA384";
    case digest::AlgorithmID::SHA512: return "SHA512";
    case digest::AlgorithmID::SHA512_256: return "SHA512_256";
    case digest::AlgorithmID::SHA3_256: return "SHA3_256";
    case digest::AlgorithmID::SHA3_384: return "SHA3_384";
    case digest::AlgorithmID::SHA3_512: return "SHA3_512";
  }
  return "?";
}

}  // namespace

Tag::~Tag() { tessil::TESSIL_cleanse(value_.data(), value_.size()); }

Key::Key(const Algorithm& algorithm, std::span<const uint8_t> key_value)
    : algorithm_(algorithm), data_(copy_block(key_value)), len_(key_value.size()) {}

Key::Key(const Key& other)
    : algorithm_(other.algorithm_), data_(copy_block({other.data_, other.len_})), len_(other.len_) {}

Key& Key::operator=(const Key& other) {
  if (this != &other) {
    // The copy is made before the old block is released: if the allocation throws, this key still
    // has its old bytes and algorithm.
    uint8_t* copy = copy_block({other.data_, other.len_});
    release();
    algorithm_ = other.algorithm_;
    data_ = copy;
    len_ = other.len_;
  }
  return *this;
}

// The source is left with a null pointer and length 0, the same state as an empty key, so
// destroying it frees nothing.
Key::Key(Key&& other) noexcept
    : algorithm_(other.algorithm_), data_(std::exchange(other.data_, nullptr)), len_(std::exchange(other.len_, 0)) {}

Key& Key::operator=(Key&& other) noexcept {
  if (this != &other) {
    release();
    algorithm_ = other.algorithm_;
    data_ = std::exchange(other.data_, nullptr);
    len_ = std::exchange(other.len_, 0);
  }
  return *this;
}

Key::~Key() { release(); }

void Key::release() {
  // TESSIL_free wipes the whole block before it gives it back.
  tessil::TESSIL_free(data_);
  data_ = nullptr;
  len_ = 0;
}

void Key::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("Key").field("algorithm", base::DebugRaw{hash_name(algorithm_.hash->id)}).finish();
}

Context::Context(const Key& key) : algorithm_(key.algorithm_) {
  ctx_ = static_cast<tessil::HMAC_CTX*>(tessil::TESSIL_malloc(sizeof(tessil::HMAC_CTX)));
  if (ctx_ == nullptr) throw InternalFault("Unable to create HMAC context", "TESSIL_malloc failed");
  tessil::HMAC_CTX_init(ctx_);
  // A null key pointer would mean "keep the current key"; an empty key is the empty string.
  static const uint8_t kEmpty = 0;
  const void* key_bytes = key.data_ != nullptr ? static_cast<const void*>(key.data_) : &kEmpty;
  // The algorithm and key length go in together, and the library does any hashing or padding of
  // the key.
  if (tessil::HMAC_Init_ex(ctx_, key_bytes, key.len_, digest::match_digest_type(algorithm_.hash->id), nullptr) != 1) {
    // The destructor does not run for an object whose constructor throws, so the context has to be
    // cleaned up and freed here.
    tessil::HMAC_CTX_cleanup(ctx_);
    tessil::TESSIL_free(ctx_);
    ctx_ = nullptr;
    throw InternalFault("Unable to create HMAC context", "HMAC_Init_ex failed");
  }
}

Context::Context(Context&& other) noexcept : algorithm_(other.algorithm_), ctx_(std::exchange(other.ctx_, nullptr)) {}

Context& Context::operator=(Context&& other) noexcept {
  if (this != &other) {
    // The state being replaced is dropped first, since its pointer is about to be overwritten and
    // would otherwise leak.
    if (ctx_ != nullptr) {
      tessil::HMAC_CTX_cleanup(ctx_);
      tessil::TESSIL_free(ctx_);
    }
    algorithm_ = other.algorithm_;
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

Context::~Context() {
  if (ctx_ != nullptr) {
    tessil::HMAC_CTX_cleanup(ctx_);
    tessil::TESSIL_free(ctx_);
  }
}

void Context::update(std::span<const uint8_t> data) {
  if (ctx_ == nullptr) throw InternalFault("HMAC update failed", "context already finished");
  if (tessil::HMAC_Update(ctx_, data.data(), data.size()) != 1) throw InternalFault("HMAC update failed");
}

Tag Context::finish() && {
  if (ctx_ == nullptr) throw InternalFault("HMAC_Final failed", "context already finished");
  std::array<uint8_t, digest::MAX_OUTPUT_LEN> out{};
  unsigned out_len = 0;
  const int ok = tessil::HMAC_Final(ctx_, out.data(), &out_len);
  // The context is released before the result is checked, so it is spent even when this call
  // throws, and the destructor then finds null.
  tessil::HMAC_CTX_cleanup(ctx_);
  tessil::TESSIL_free(ctx_);
  ctx_ = nullptr;
  // The written length must match the algorithm, since Tag takes its size from there: 32 bytes for
  // SHA-256, whatever the buffer holds beyond that.
  if (ok != 1 || out_len != algorithm_.len()) throw InternalFault("HMAC_Final failed");
  Tag tag(algorithm_, out);
  // The tag has its own copy of the MAC, so the local buffer is wiped before returning.
  tessil::TESSIL_cleanse(out.data(), out.size());
  return tag;
}

Tag sign(const Key& key, std::span<const uint8_t> data) {
  Context ctx(key);
  ctx.update(data);
  // finish can only be called on an rvalue, hence the move; it marks ctx as used up.
  return std::move(ctx).finish();
}

}  // namespace tessil_wrapper::hmac
