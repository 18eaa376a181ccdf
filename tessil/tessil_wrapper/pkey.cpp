/*
 * Owns library key objects by reference count and runs signing, verification, parsing and key
 * generation on them. The sign and verify forms taking a PSS flag turn it into a configuration
 * step and pass it to the matching "_with" form, which sets up a context, applies the step and
 * then runs the operation. Contexts live in scope guards, so an early return releases them.
 * Refused operations come back as Unspecified, while a failed reference or a negative key size
 * throws InternalFault.
 */
#include "tessil_wrapper/pkey.hpp"

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/digest/digest.hpp"
#include "tessil/crypto/core/evp/evp.hpp"
#include "tessil/crypto/core/kem/kem.hpp"
#include "tessil/crypto/core/rsa/rsa.hpp"

namespace tessil_wrapper {

namespace {

// A digest-signing context on the stack, cleaned up (with the key context it owns) on scope exit.
class MdContext {
 public:
  // Initialised at construction, so the cleanup in the destructor is valid even when setting up
  // the signature fails.
  MdContext() { tessil::EVP_MD_CTX_init(&ctx_); }
  MdContext(const MdContext&) = delete;
  MdContext& operator=(const MdContext&) = delete;
  ~MdContext() { tessil::EVP_MD_CTX_cleanup(&ctx_); }
  tessil::EVP_MD_CTX* get() { return &ctx_; }

 private:
  tessil::EVP_MD_CTX ctx_;
};

// Owns a heap-allocated key context. It may hold null after a failed allocation, so users test
// get() first; freeing null does nothing.
class PkeyContext {
 public:
  explicit PkeyContext(tessil::EVP_PKEY_CTX* ctx) : ctx_(ctx) {}
  PkeyContext(const PkeyContext&) = delete;
  PkeyContext& operator=(const PkeyContext&) = delete;
  ~PkeyContext() { tessil::EVP_PKEY_CTX_free(ctx_); }
  tessil::EVP_PKEY_CTX* get() const { return ctx_; }

 private:
  tessil::EVP_PKEY_CTX* ctx_;
};

// A null digest stays null, which is how the library is told that the key type does its own
// hashing, as Ed25519 does.
const tessil::EVP_MD* library_digest(const digest::Algorithm* digest) {
  return digest == nullptr ? nullptr : digest::match_digest_type(digest->id);
}

// An empty step counts as success; calling an empty std::function would throw instead.
bool run(const ManagedPointer::Configure& configure, tessil::EVP_PKEY_CTX* ctx) {
  return !configure || configure(ctx);
}

std::unexpected<error::Unspecified> unspecified() { return std::unexpected(error::Unspecified{}); }

}  // namespace

std::expected<ManagedPointer, error::Unspecified> ManagedPointer::from(tessil::EVP_PKEY* key) {
  if (key == nullptr) {
    return unspecified();
  }
  return ManagedPointer(key);
}

// Drops the reference held so far before taking the other's. Without the self-check, moving an
// object onto itself would free its key and then leave it null.
ManagedPointer& ManagedPointer::operator=(ManagedPointer&& other) noexcept {
  if (this != &other) {
    tessil::EVP_PKEY_free(key_);
    key_ = other.key_;
    other.key_ = nullptr;
  }
  return *this;
}

ManagedPointer::~ManagedPointer() { tessil::EVP_PKEY_free(key_); }

// The count is raised before the second holder exists, because the constructor takes over a
// reference without adding one. Each holder's destructor then drops exactly one.
ManagedPointer ManagedPointer::share() const {
  if (key_ == nullptr || tessil::EVP_PKEY_up_ref(key_) != 1) {
    throw InternalFault("EVP_PKEY_up_ref failed");
  }
  return ManagedPointer(key_);
}

int ManagedPointer::id() const { return tessil::EVP_PKEY_id(key_); }

uint32_t ManagedPointer::key_size_bits() const {
  const int bits = tessil::EVP_PKEY_bits(key_);
  if (bits < 0) {
    throw InternalFault("key size is negative");
  }
  return static_cast<uint32_t>(bits);
}

// Padding has to be set first, since the library accepts a PSS salt length only once PSS padding
// is chosen. With SHA-256 the salt is 32 bytes.
bool configure_rsa_pss(tessil::EVP_PKEY_CTX* ctx) {
  return tessil::EVP_PKEY_CTX_set_rsa_padding(ctx, tessil::RSA_PKCS1_PSS_PADDING) == 1 &&
         tessil::EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, tessil::RSA_PSS_SALTLEN_DIGEST) == 1;
}

namespace {

ManagedPointer::Configure pss_step(bool pss) {
  return pss ? ManagedPointer::Configure(configure_rsa_pss) : ManagedPointer::Configure();
}

}  // namespace

std::expected<std::vector<uint8_t>, error::Unspecified> ManagedPointer::sign(
    std::span<const uint8_t> message, const digest::Algorithm* digest, bool pss) const {
  return sign_with(message, digest, pss_step(pss));
}

std::expected<void, error::Unspecified> ManagedPointer::verify(
    std::span<const uint8_t> message, const digest::Algorithm* digest, bool pss,
    std::span<const uint8_t> signature) const {
  return verify_with(message, digest, pss_step(pss), signature);
}

std::expected<void, error::Unspecified> ManagedPointer::verify_digest_sig(
    std::span<const uint8_t> digest_value, const digest::Algorithm* digest, bool pss,
    std::span<const uint8_t> signature) const {
  return verify_digest_sig_with(digest_value, digest, pss_step(pss), signature);
}

std::expected<std::vector<uint8_t>, error::Unspecified> ManagedPointer::sign_with(
    std::span<const uint8_t> message, const digest::Algorithm* digest,
    const Configure& configure) const {
  MdContext md;
  // Set by the init call to a key context that md owns, so it must not be freed here.
  tessil::EVP_PKEY_CTX* pctx = nullptr;
  if (tessil::EVP_DigestSignInit(md.get(), &pctx, library_digest(digest), nullptr, key_) != 1 ||
      !run(configure, pctx)) {
    return unspecified();
  }
  // The first call has no output buffer and only reports the largest possible signature size; the
  // second one signs.
  size_t max_len = 0;
  if (tessil::EVP_DigestSign(md.get(), nullptr, &max_len, message.data(), message.size()) != 1 ||
      max_len == 0) {
    return unspecified();
  }
  std::vector<uint8_t> signature(max_len, 0);
  size_t len = max_len;
  if (tessil::EVP_DigestSign(md.get(), signature.data(), &len, message.data(), message.size()) !=
      1) {
    return unspecified();
  }
  // The real length can be below the maximum, as with DER-encoded ECDSA signatures, so the unused
  // tail is cut off.
  signature.resize(len);
  return signature;
}

std::expected<void, error::Unspecified> ManagedPointer::verify_with(
    std::span<const uint8_t> message, const digest::Algorithm* digest, const Configure& configure,
    std::span<const uint8_t> signature) const {
  MdContext md;
  tessil::EVP_PKEY_CTX* pctx = nullptr;
  // The order matters: init creates pctx, the step adjusts it, and only then is the signature
  // checked. The first failure stops the chain.
  if (tessil::EVP_DigestVerifyInit(md.get(), &pctx, library_digest(digest), nullptr, key_) != 1 ||
      !run(configure, pctx) ||
      tessil::EVP_DigestVerify(md.get(), signature.data(), signature.size(), message.data(),
                               message.size()) != 1) {
    return unspecified();
  }
  return {};
}

std::expected<void, error::Unspecified> ManagedPointer::verify_digest_sig_with(
    std::span<const uint8_t> digest_value, const digest::Algorithm* digest,
    const Configure& configure, std::span<const uint8_t> signature) const {
  if (digest_value.size() > digest::MAX_OUTPUT_LEN) {
    return unspecified();
  }
  PkeyContext ctx(tessil::EVP_PKEY_CTX_new(key_, nullptr));
  if (ctx.get() == nullptr || tessil::EVP_PKEY_verify_init(ctx.get()) != 1) {
    return unspecified();
  }
  // Names the hash that produced digest_value, which the padding check depends on; the value
  // itself is not hashed again.
  if (digest != nullptr &&
      tessil::EVP_PKEY_CTX_set_signature_md(ctx.get(), library_digest(digest)) != 1) {
    return unspecified();
  }
  // The step runs after verify_init because padding settings need a context whose operation is
  // already chosen.
  if (!run(configure, ctx.get()) ||
      tessil::EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest_value.data(),
                              digest_value.size()) != 1) {
    return unspecified();
  }
  return {};
}

namespace {

// The parser advances cbs past what it consumed, so a remaining length above zero means trailing
// data. A valid key followed by one extra byte leaves 1, and the parsed key is freed and refused.
tessil::EVP_PKEY* parse_whole(std::span<const uint8_t> bytes,
                              tessil::EVP_PKEY* (*parse)(tessil::CBS*)) {
  tessil::CBS cbs;
  tessil::CBS_init(&cbs, bytes.data(), bytes.size());
  tessil::EVP_PKEY* key = parse(&cbs);
  if (key != nullptr && tessil::CBS_len(&cbs) != 0) {
    tessil::EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

}  // namespace

tessil::EVP_PKEY* parse_public_key_der(std::span<const uint8_t> bytes) {
  return parse_whole(bytes, tessil::EVP_parse_public_key);
}

tessil::EVP_PKEY* parse_private_key_der(std::span<const uint8_t> bytes) {
  return parse_whole(bytes, tessil::EVP_parse_private_key);
}

// The context must be initialised for key generation before a curve or parameter set can be
// applied, and both must precede the generation itself.
std::expected<ManagedPointer, error::Unspecified> generate_key_object(
    int key_type, std::optional<int> parameter) {
  PkeyContext ctx(tessil::EVP_PKEY_CTX_new_id(key_type, nullptr));
  if (ctx.get() == nullptr || tessil::EVP_PKEY_keygen_init(ctx.get()) != 1) {
    return unspecified();
  }
  if (key_type == tessil::EVP_PKEY_EC && parameter &&
      tessil::EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), *parameter) != 1) {
    return unspecified();
  }
  if (key_type == tessil::EVP_PKEY_KEM && parameter &&
      tessil::EVP_PKEY_CTX_kem_set_params(ctx.get(), *parameter) != 1) {
    return unspecified();
  }
  // Starting from null makes the library allocate a new key object, whose single reference passes
  // to the returned ManagedPointer.
  tessil::EVP_PKEY* key = nullptr;
  if (tessil::EVP_PKEY_keygen(ctx.get(), &key) != 1) {
    return unspecified();
  }
  return ManagedPointer::from(key);
}

}  // namespace tessil_wrapper
