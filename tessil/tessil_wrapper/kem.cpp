/*
 * Wraps the library's KEM calls in key types that own their key object through ManagedPointer. A
 * decapsulation key is generated first, its encapsulation key shares the same key object, and a
 * peer's key can instead be built from raw bytes. Encapsulating yields a ciphertext and a secret,
 * and decapsulating that ciphertext yields the secret again. Output buffers are sized from the
 * Algorithm, which keys hold by address, so it must outlive them.
 */
#include "tessil_wrapper/kem.hpp"

#include "tessil/crypto/core/evp/evp.hpp"
#include "tessil/crypto/core/kem/kem.hpp"

namespace tessil_wrapper::kem {

namespace {

// ML-KEM-768's parameter-set number.
constexpr int kMlKem768Nid = 989;

std::unexpected<error::Unspecified> unspecified() { return std::unexpected(error::Unspecified{}); }

}  // namespace

int Algorithm::nid() const {
  switch (id) {
    case AlgorithmID::ML_KEM_768: return kMlKem768Nid;
  }
  // Reached only when id holds a value that is not an enumerator.
  return 0;
}

// The view points into the owned Buffer or the caller's memory, so it must not outlive either.
std::span<const uint8_t> Ciphertext::as_ref() const {
  if (const auto* owned = std::get_if<Buffer>(&bytes_)) {
    return owned->as_ref();
  }
  return std::get<std::span<const uint8_t>>(bytes_);
}

std::expected<EncapsulationKey, error::KeyRejected> EncapsulationKey::new_(
    const Algorithm& algorithm, std::span<const uint8_t> bytes) {
  if (bytes.size() != algorithm.encapsulate_key_size) {
    return std::unexpected(error::KeyRejected::invalid_encoding());
  }
  tessil::EVP_PKEY* key =
      tessil::EVP_PKEY_kem_new_raw_public_key(algorithm.nid(), bytes.data(), bytes.size());
  if (key == nullptr) {
    return std::unexpected(error::KeyRejected::invalid_encoding());
  }
  return EncapsulationKey(algorithm, ManagedPointer(key));
}

std::expected<Buffer, error::Unspecified> EncapsulationKey::key_bytes() const {
  Buffer out = Buffer::zeroed(algorithm_->encapsulate_key_size);
  // len goes in as the buffer's capacity and comes back as the bytes written, 1184 for ML-KEM-768.
  size_t len = out.size();
  if (tessil::EVP_PKEY_get_raw_public_key(key_.get(), out.data(), &len) != 1) {
    return unspecified();
  }
  out.truncate(len);
  return out;
}

std::expected<std::pair<Ciphertext, SharedSecret>, error::Unspecified>
EncapsulationKey::encapsulate() const {
  Buffer ciphertext = Buffer::zeroed(algorithm_->ciphertext_size);
  Buffer secret = Buffer::zeroed(algorithm_->shared_secret_size);
  size_t ciphertext_len = ciphertext.size();
  size_t secret_len = secret.size();
  tessil::EVP_PKEY_CTX* ctx = tessil::EVP_PKEY_CTX_new(key_.get(), nullptr);
  // The null test comes first, so a failed context allocation never reaches the library call.
  const bool ok = ctx != nullptr &&
                  tessil::EVP_PKEY_encapsulate(ctx, ciphertext.data(), &ciphertext_len,
                                               secret.data(), &secret_len) == 1;
  // Freed before the result is tested, so both outcomes release it; a null context is ignored.
  tessil::EVP_PKEY_CTX_free(ctx);
  if (!ok) {
    return unspecified();  // both buffers are wiped as they go
  }
  ciphertext.truncate(ciphertext_len);
  secret.truncate(secret_len);
  return std::pair(Ciphertext::owned(std::move(ciphertext)), SharedSecret(std::move(secret)));
}

std::expected<DecapsulationKey, error::Unspecified> DecapsulationKey::generate(
    const Algorithm& algorithm) {
  auto key = generate_key_object(tessil::EVP_PKEY_KEM, algorithm.nid());
  if (!key) {
    return std::unexpected(key.error());
  }
  return DecapsulationKey(algorithm, std::move(*key));
}

std::expected<SharedSecret, error::Unspecified> DecapsulationKey::decapsulate(
    Ciphertext ciphertext) const {
  Buffer secret = Buffer::zeroed(algorithm_->shared_secret_size);
  size_t secret_len = secret.size();
  tessil::EVP_PKEY_CTX* ctx = tessil::EVP_PKEY_CTX_new(key_.get(), nullptr);
  // Borrows from the by-value parameter, which lives until the function returns.
  const std::span<const uint8_t> bytes = ciphertext.as_ref();
  // Success does not prove the ciphertext genuine: ML-KEM answers an altered one of the right
  // length with an unrelated secret, not an error.
  const bool ok = ctx != nullptr && tessil::EVP_PKEY_decapsulate(ctx, secret.data(), &secret_len,
                                                                 bytes.data(), bytes.size()) == 1;
  tessil::EVP_PKEY_CTX_free(ctx);
  if (!ok) {
    return unspecified();  // the secret buffer and an owned ciphertext are wiped on release
  }
  secret.truncate(secret_len);
  return SharedSecret(std::move(secret));
}

}  // namespace tessil_wrapper::kem
