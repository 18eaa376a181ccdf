// Transcript hashes and HMAC of the suite operations.

#include <cstring>

#include "tessil/crypto/core/hmac/hmac.hpp"
#include "tls_crypto_provider/suite_internal.hpp"

namespace tls_crypto_provider::suite {

namespace wd = tessil_wrapper::digest;
using detail::guarded;

// The switch has no default case, so a compiler that warns about unhandled enumerators points here
// when a Reason is added. A number outside the enum, cast to Reason, ends at "unknown". Each
// result is a string literal, so the pointer stays valid and is not freed.
const char* reason_text(Reason reason) {
  switch (reason) {
    case Reason::InternalFault: return "internal fault";
    case Reason::EncryptError: return "encrypt error";
    case Reason::DecryptError: return "decrypt error";
    case Reason::OversizedRecord: return "oversized record";
    case Reason::OutputLength: return "output length error";
    case Reason::General: return "general error";
    case Reason::InvalidArgument: return "invalid argument";
    case Reason::InvalidKeyShare: return "invalid key share";
    case Reason::RandomFailure: return "random failure";
  }
  return "unknown";
}

namespace detail {

// Hands out a reference to the wrapper's own descriptor, and hkdf_of stores its address, so the
// result must refer to an object that outlives its users. Lengths, transcript hashes and HMAC take
// their digest from this one mapping, which keeps hash_len in step with what is written.
const wd::Algorithm& digest_of(Hash hash) {
  switch (hash) {
    case Hash::Sha256: return wd::SHA256;
    case Hash::Sha384: return wd::SHA384;
    case Hash::Sha512: return wd::SHA512;
    case Hash::Sha1: return wd::SHA1_FOR_LEGACY_USE_ONLY;
  }
  return wd::SHA256;
}

tessil_wrapper::hkdf::Algorithm hkdf_of(Hash hash) { return tessil_wrapper::hkdf::Algorithm{&digest_of(hash)}; }

}  // namespace detail

size_t hash_len(Hash hash) { return detail::digest_of(hash).output_len; }
size_t hash_block_len(Hash hash) { return detail::digest_of(hash).block_len; }

namespace {

// The size comes from the digest itself and is checked before the copy, so a short buffer receives
// nothing. A larger buffer is filled only at its front: a SHA-256 digest put into 64 bytes sets
// the first 32 and returns 32.
Result<size_t> copy_digest(const wd::Digest& d, std::span<uint8_t> out) {
  const auto bytes = d.as_ref();
  if (out.size() < bytes.size()) {
    return fault(Reason::InvalidArgument, "output buffer too small");
  }
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return bytes.size();
}

}  // namespace

struct TranscriptHash::Impl {
  wd::Context ctx;
};

// The special members are defined here because a unique_ptr can destroy Impl only where that type
// is complete, and the header merely declares it. A move leaves impl_ null, which the methods
// below report as "hash already finished".
TranscriptHash::TranscriptHash(Hash hash, std::unique_ptr<Impl> impl) : hash_(hash), impl_(std::move(impl)) {}
TranscriptHash::TranscriptHash(TranscriptHash&&) noexcept = default;
TranscriptHash& TranscriptHash::operator=(TranscriptHash&&) noexcept = default;
TranscriptHash::~TranscriptHash() = default;

Result<TranscriptHash> TranscriptHash::start(Hash hash) {
  return guarded([&]() -> Result<TranscriptHash> {
    return TranscriptHash(hash, std::make_unique<Impl>(Impl{wd::Context(detail::digest_of(hash))}));
  });
}

Result<void> TranscriptHash::update(Bytes data) {
  if (!impl_) return fault(Reason::InvalidArgument, "hash already finished");
  return guarded([&]() -> Result<void> {
    impl_->ctx.update(data);
    return {};
  });
}

// The copy takes over everything fed so far; from then on the two contexts advance separately, so
// one shared prefix can continue in two ways.
Result<TranscriptHash> TranscriptHash::fork() const {
  if (!impl_) return fault(Reason::InvalidArgument, "hash already finished");
  return guarded([&]() -> Result<TranscriptHash> {
    return TranscriptHash(hash_, std::make_unique<Impl>(Impl{impl_->ctx.clone()}));
  });
}

Result<size_t> TranscriptHash::fork_finish(std::span<uint8_t> out) const {
  if (!impl_) return fault(Reason::InvalidArgument, "hash already finished");
  // Finishing uses a context up, so a clone is finished and the running one can still take data. A
  // short buffer is noticed only after that, in copy_digest, and costs nothing but the clone.
  return guarded([&]() -> Result<size_t> { return copy_digest(impl_->ctx.clone().finish(), out); });
}

Result<size_t> TranscriptHash::finish(std::span<uint8_t> out) && {
  if (!impl_) return fault(Reason::InvalidArgument, "hash already finished");
  // Checked before the context is given up, so after this refusal the caller can try again with a
  // larger buffer.
  if (out.size() < hash_len(hash_)) return fault(Reason::InvalidArgument, "output buffer too small");
  return guarded([&]() -> Result<size_t> {
    // Taking the state out of impl_ first marks this object as finished even when the wrapper
    // throws, so a half-finished context cannot be fed again.
    std::unique_ptr<Impl> spent = std::move(impl_);
    return copy_digest(std::move(spent->ctx).finish(), out);
  });
}

Result<size_t> hash(Hash h, Bytes data, std::span<uint8_t> out) {
  auto ctx = TranscriptHash::start(h);
  if (!ctx) return std::unexpected(ctx.error());
  if (auto u = ctx->update(data); !u) return std::unexpected(u.error());
  return std::move(*ctx).finish(out);
}

// The keyed context stays as HMAC_Init_ex left it; every message runs on a copy of it.
struct HmacContext::Impl {
  tessil::HMAC_CTX keyed;
  tessil::HMAC_CTX running;
  bool ready = false;  // the running copy takes data
  // Both contexts are initialized before anything can fail, so the destructor may clean them up
  // after a start or clone that stopped halfway. Copying is deleted because two objects would then
  // clean up the same library state.
  Impl() {
    tessil::HMAC_CTX_init(&keyed);
    tessil::HMAC_CTX_init(&running);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    tessil::HMAC_CTX_cleanup(&keyed);
    tessil::HMAC_CTX_cleanup(&running);
  }
};

HmacContext::HmacContext(Hash hash, std::unique_ptr<Impl> impl) : hash_(hash), impl_(std::move(impl)) {}
HmacContext::HmacContext(HmacContext&&) noexcept = default;
HmacContext& HmacContext::operator=(HmacContext&&) noexcept = default;
HmacContext::~HmacContext() = default;

Result<HmacContext> HmacContext::start(Hash hash, Bytes key) {
  if (key.size() > kMaxHmacKeyLen) {
    return fault(Reason::InternalFault, "HMAC key length limit exceeded.");
  }
  return guarded([&]() -> Result<HmacContext> {
    auto impl = std::make_unique<Impl>();
    const auto* md = wd::match_digest_type(detail::digest_of(hash).id);
    if (tessil::HMAC_Init_ex(&impl->keyed, key.data(), key.size(), md, nullptr) != 1) {
      return fault(Reason::InternalFault, "Unable to create HmacContext");
    }
    // No message data goes into the keyed context itself; restart relies on that to begin again
    // without the key bytes, which are not kept as such.
    if (tessil::HMAC_CTX_copy_ex(&impl->running, &impl->keyed) != 1) {
      return fault(Reason::InternalFault, "Unable to clone TsHmacCtx");
    }
    impl->ready = true;
    return HmacContext(hash, std::move(impl));
  });
}

Result<void> HmacContext::update(Bytes data) {
  if (!impl_ || !impl_->ready) return fault(Reason::InvalidArgument, "HMAC not started");
  if (tessil::HMAC_Update(&impl_->running, data.data(), data.size()) != 1) {
    return fault(Reason::InternalFault, "HMAC_Update failed");
  }
  return {};
}

// Overwrites the running copy whatever its state, so it also drops a message that was only partly
// fed. If the copy fails, ready turns false and update and finish refuse until a later restart
// succeeds.
Result<void> HmacContext::restart() {
  if (!impl_) return fault(Reason::InvalidArgument, "HMAC not started");
  if (tessil::HMAC_CTX_copy_ex(&impl_->running, &impl_->keyed) != 1) {
    impl_->ready = false;
    return fault(Reason::InternalFault, "Unable to clone TsHmacCtx");
  }
  impl_->ready = true;
  return {};
}

Result<HmacContext> HmacContext::clone() const {
  if (!impl_) return fault(Reason::InvalidArgument, "HMAC not started");
  return guarded([&]() -> Result<HmacContext> {
    auto impl = std::make_unique<Impl>();
    if (tessil::HMAC_CTX_copy_ex(&impl->keyed, &impl_->keyed) != 1 ||
        tessil::HMAC_CTX_copy_ex(&impl->running, &impl_->running) != 1) {
      return fault(Reason::InternalFault, "Unable to clone TsHmacCtx");
    }
    // The flag travels with the running copy: a clone taken in mid-message continues that message,
    // and a clone of a finished context needs restart() first.
    impl->ready = impl_->ready;
    return HmacContext(hash_, std::move(impl));
  });
}

Result<size_t> HmacContext::finish(std::span<uint8_t> out) {
  if (!impl_ || !impl_->ready) return fault(Reason::InvalidArgument, "HMAC not started");
  if (out.size() < hash_len(hash_)) return fault(Reason::InvalidArgument, "output buffer too small");
  unsigned len = 0;
  // Cleared before the final step, so the running copy is spent whether or not that step succeeds.
  // The size check above comes earlier and leaves the message open for another try.
  impl_->ready = false;
  if (tessil::HMAC_Final(&impl_->running, out.data(), &len) != 1) {
    return fault(Reason::InternalFault, "HMAC_Final failed");
  }
  return len;
}

// The context is local, so its destructor cleans up both library contexts on each return path.
// With SHA-384, `out` needs at least 48 bytes and the result is 48.
Result<size_t> hmac_sign(Hash hash, Bytes key, Bytes message, std::span<uint8_t> out) {
  auto ctx = HmacContext::start(hash, key);
  if (!ctx) return std::unexpected(ctx.error());
  if (auto u = ctx->update(message); !u) return std::unexpected(u.error());
  return ctx->finish(out);
}

}  // namespace tls_crypto_provider::suite
