/*
 * Hashes through the library either in one call or as a stream. A stream starts with
 * match_digest_type choosing the library digest and DigestContext allocating and initialising its
 * state; Context then counts the bytes fed to it, and finish takes the state away, so a finished
 * Context must not be used again. Failures in the streaming path are thrown as InternalFault.
 */
#include "tessil_wrapper/digest.hpp"

#include <string>

#include "tessil/crypto/core/digest/digest.hpp"
#include "tessil/crypto/core/sha/sha.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil_wrapper/error.hpp"

namespace tessil_wrapper::digest {

void sha1_digest(std::span<const uint8_t> data, uint8_t* out) {
  tessil::SHA_CTX ctx;
  tessil::SHA1_Init(&ctx);
  tessil::SHA1_Update(&ctx, data.data(), data.size());
  tessil::SHA1_Final(out, &ctx);
  // The context holds state derived from the input, so it is wiped before its stack space is
  // reused.
  tessil::TESSIL_cleanse(&ctx, sizeof ctx);
}

void sha256_digest(std::span<const uint8_t> data, uint8_t* out) {
  tessil::SHA256(data.data(), data.size(), out);
}

void sha384_digest(std::span<const uint8_t> data, uint8_t* out) {
  tessil::SHA384(data.data(), data.size(), out);
}

void sha512_digest(std::span<const uint8_t> data, uint8_t* out) {
  tessil::SHA512(data.data(), data.size(), out);
}

const tessil::EVP_MD* match_digest_type(AlgorithmID id) {
  // Stays null when `id` is a number outside the enumeration, such as 9, which matches no case and
  // ends in the fault below.
  const tessil::EVP_MD* md = nullptr;
  switch (id) {
    case AlgorithmID::SHA1: md = tessil::EVP_sha1(); break;
    case AlgorithmID::SHA224: md = tessil::EVP_sha224(); break;
    case AlgorithmID::SHA256: md = tessil::EVP_sha256(); break;
    case AlgorithmID::SHA384: md = tessil::EVP_sha384(); break;
    case AlgorithmID::SHA512: md = tessil::EVP_sha512(); break;
    case AlgorithmID::SHA512_256: md = tessil::EVP_sha512_256(); break;
    case AlgorithmID::SHA3_256: md = tessil::EVP_sha3_256(); break;
    case AlgorithmID::SHA3_384: md = tessil::EVP_sha3_384(); break;
    case AlgorithmID::SHA3_512: md = tessil::EVP_sha3_512(); break;
  }
  if (md == nullptr) {
    throw InternalFault("Digest algorithm not found: " + std::to_string(static_cast<int>(id)));
  }
  return md;
}

namespace {

tessil::EVP_MD_CTX* new_md_ctx() {
  auto* ctx = static_cast<tessil::EVP_MD_CTX*>(tessil::TESSIL_malloc(sizeof(tessil::EVP_MD_CTX)));
  if (ctx == nullptr) {
    throw InternalFault("Unable to create DigestContext", "TESSIL_malloc failed");
  }
  tessil::EVP_MD_CTX_init(ctx);
  return ctx;
}

void free_md_ctx(tessil::EVP_MD_CTX* ctx) {
  if (ctx != nullptr) {
    tessil::EVP_MD_CTX_cleanup(ctx);
    tessil::TESSIL_free(ctx);
  }
}

}  // namespace

DigestContext::DigestContext(const Algorithm& algorithm) : ctx_(new_md_ctx()) {
  if (tessil::EVP_DigestInit_ex(ctx_, match_digest_type(algorithm.id), nullptr) != 1) {
    // A constructor that throws does not get its destructor run, so the context is released by
    // hand.
    free_md_ctx(ctx_);
    ctx_ = nullptr;
    throw InternalFault("Unable to create DigestContext", "EVP_DigestInit_ex failed");
  }
}

DigestContext& DigestContext::operator=(DigestContext&& other) noexcept {
  if (this != &other) {
    free_md_ctx(ctx_);
    ctx_ = other.ctx_;
    other.ctx_ = nullptr;
  }
  return *this;
}

DigestContext::~DigestContext() { free_md_ctx(ctx_); }

DigestContext DigestContext::try_clone() const {
  DigestContext out;
  // `out` owns the new context before the copy is tried, so its destructor frees it if the copy
  // fails and this throws.
  out.ctx_ = new_md_ctx();
  if (tessil::EVP_MD_CTX_copy(out.ctx_, ctx_) != 1) {
    throw InternalFault("Unable to clone DigestContext", "EVP_MD_CTX_copy failed");
  }
  return out;
}

Context::Context(const Context& source, DigestContext ctx)
    : algorithm_(source.algorithm_),
      ctx_(std::move(ctx)),
      msg_len_(source.msg_len_),
      max_input_reached_(source.max_input_reached_) {}

void Context::update(std::span<const uint8_t> data) {
  uint64_t sum = 0;
  // Both checks come before the library sees any data, so a refused update leaves hash and count
  // as they were. With a limit of UINT64_MAX, a count of UINT64_MAX - 1 accepts one more byte and
  // sets the flag; the next byte overflows the sum and is refused.
  if (__builtin_add_overflow(msg_len_, static_cast<uint64_t>(data.size()), &sum) ||
      sum > algorithm_->max_input_len) {
    throw InternalFault("digest update failed");
  }
  if (tessil::EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) != 1) {
    throw InternalFault("digest update failed");
  }
  msg_len_ = sum;
  max_input_reached_ = sum == algorithm_->max_input_len;
}

Context Context::clone() const { return Context(*this, ctx_.try_clone()); }

Digest Context::finish() && {
  std::array<uint8_t, MAX_OUTPUT_LEN> out{};
  unsigned len = 0;
  if (tessil::EVP_DigestFinal(ctx_.get(), out.data(), &len) != 1) {
    throw InternalFault("EVP_DigestFinal failed");
  }
  // Moving the context into a local releases it when finish returns, instead of when the Context
  // is destroyed.
  DigestContext spent = std::move(ctx_);
  return Digest(*algorithm_, out);
}

Digest digest(const Algorithm& algorithm, std::span<const uint8_t> data) {
  Context ctx(algorithm);
  ctx.update(data);
  return std::move(ctx).finish();
}

}  // namespace tessil_wrapper::digest
