/*
 * Creates ephemeral keys, writes out their public halves, turns a peer's bytes into a key object
 * and derives the shared secret from the two. `generate` and `compute_public_key` serve the local
 * side and `ParsedPublicKey::parse` the remote one; `agree` then needs just the two key objects.
 * The number from `Algorithm::nid` selects the curve for both sides. Failures come back as
 * `std::unexpected` values.
 */
#include "tessil_wrapper/agreement.hpp"

#include "tessil/crypto/core/evp/evp.hpp"
#include "tessil/crypto/obj/nid.hpp"
#include "tessil_wrapper/ec.hpp"

namespace tessil_wrapper::agreement {

namespace {

std::unexpected<error::Unspecified> unspecified() { return std::unexpected(error::Unspecified{}); }

int derive(tessil::EVP_PKEY_CTX* ctx, uint8_t* out, size_t* out_len) {
  if (derive_for_testing != nullptr) {
    return derive_for_testing(ctx, out, out_len);
  }
  return tessil::EVP_PKEY_derive(ctx, out, out_len);
}

std::expected<ParsedPublicKey, error::KeyRejected> rejected(error::KeyRejected why) {
  return std::unexpected(why);
}

}  // namespace

int Algorithm::nid() const {
  switch (id) {
    case AlgorithmID::ECDH_P256: return tessil::NID_X9_62_prime256v1;
    case AlgorithmID::ECDH_P384: return tessil::NID_secp384r1;
    case AlgorithmID::ECDH_P521: return tessil::NID_secp521r1;
    case AlgorithmID::X25519: return tessil::EVP_PKEY_X25519;
  }
  // Reached only by an id outside the enumeration; 0 is no supported curve, so `parse` refuses it.
  return 0;
}

// An uncompressed point is one prefix byte and two coordinates: 1 + 2 × 32 = 65, 1 + 2 × 48 = 97
// and 1 + 2 × 66 = 133.
size_t Algorithm::public_key_len() const {
  switch (id) {
    case AlgorithmID::ECDH_P256: return 65;
    case AlgorithmID::ECDH_P384: return 97;
    case AlgorithmID::ECDH_P521: return 133;
    case AlgorithmID::X25519: return 32;
  }
  return 0;
}

std::expected<PrivateKey, error::Unspecified> PrivateKey::generate(const Algorithm& algorithm) {
  // X25519 is a key type of its own and has no curve to pass; the ECDH algorithms share the type
  // EC and differ by curve number.
  auto key = algorithm.id == AlgorithmID::X25519
                 ? generate_key_object(tessil::EVP_PKEY_X25519, std::nullopt)
                 : generate_key_object(tessil::EVP_PKEY_EC, algorithm.nid());
  if (!key) {
    return std::unexpected(key.error());
  }
  return PrivateKey(algorithm, std::move(*key));
}

std::expected<PublicKey, error::Unspecified> PrivateKey::compute_public_key() const {
  PublicKey out(*algorithm_, key_.share());
  // Goes in as the room available, 133 bytes, and comes back from the raw export as the bytes
  // written, 32 for X25519.
  size_t len = out.bytes_.size();
  if (algorithm_->id == AlgorithmID::X25519) {
    if (tessil::EVP_PKEY_get_raw_public_key(key_.get(), out.bytes_.data(), &len) != 1) {
      return unspecified();
    }
    out.len_ = len;
    return out;
  }
  auto written = signature::marshal_sec1_public_point_into_buffer(out.bytes_, key_, false);
  if (!written) {
    return unspecified();
  }
  out.len_ = *written;
  return out;
}

std::expected<ParsedPublicKey, error::KeyRejected> ParsedPublicKey::parse(
    const UnparsedPublicKey& peer) {
  // Also guarantees that the look at `bytes[0]` further down has a byte to read.
  if (peer.bytes.empty()) {
    return rejected(error::KeyRejected::unspecified());
  }
  // The peer's bytes are only a borrowed span, so the result keeps its own copy.
  Buffer bytes = Buffer::copy_of(peer.bytes);
  const int nid = peer.algorithm->nid();
  if (peer.algorithm->id == AlgorithmID::X25519) {
    tessil::EVP_PKEY* spki = parse_public_key_der(peer.bytes);
    if (spki != nullptr && tessil::EVP_PKEY_id(spki) == tessil::EVP_PKEY_X25519) {
      return ParsedPublicKey(std::move(bytes), ManagedPointer(spki), nid,
                             PublicKeyForm::SubjectPublicKeyInfo);
    }
    // Gets here with null or with a key of another type; `EVP_PKEY_free` ignores null. The input
    // may still be a raw key, which is exactly 32 bytes.
    tessil::EVP_PKEY_free(spki);
    if (peer.bytes.size() != 32) {
      return rejected(error::KeyRejected::invalid_encoding());
    }
    tessil::EVP_PKEY* raw = tessil::EVP_PKEY_new_raw_public_key(
        tessil::EVP_PKEY_X25519, nullptr, peer.bytes.data(), peer.bytes.size());
    if (raw == nullptr) {
      return rejected(error::KeyRejected::invalid_encoding());
    }
    return ParsedPublicKey(std::move(bytes), ManagedPointer(raw), nid, PublicKeyForm::RawX25519);
  }
  if (nid != tessil::NID_X9_62_prime256v1 && nid != tessil::NID_secp384r1 &&
      nid != tessil::NID_secp521r1) {
    return rejected(error::KeyRejected::unspecified());
  }
  // A SubjectPublicKeyInfo of an EC key decides alone; anything else is a SEC 1 point.
  tessil::EVP_PKEY* spki = parse_public_key_der(peer.bytes);
  if (spki != nullptr && tessil::EVP_PKEY_id(spki) == tessil::EVP_PKEY_EC) {
    // Ownership passes to `key` before the check, so a rejection releases the object too. The
    // encoding names its own curve, which is why the wanted `nid` goes into the check.
    ManagedPointer key(spki);
    if (auto checked = signature::check_ec_key(key, nid); !checked) {
      return rejected(checked.error());
    }
    return ParsedPublicKey(std::move(bytes), std::move(key), nid,
                           PublicKeyForm::SubjectPublicKeyInfo);
  }
  tessil::EVP_PKEY_free(spki);
  auto point = signature::parse_sec1_public_point(peer.bytes, nid);
  if (!point) {
    return rejected(error::KeyRejected::invalid_encoding());
  }
  PublicKeyForm form = PublicKeyForm::Other;
  // Only labels a point that has already parsed: a first byte of 0x04 gives Uncompressed, 0x03
  // gives Compressed.
  switch (peer.bytes[0]) {
    case 0x04: form = PublicKeyForm::Uncompressed; break;
    case 0x02: case 0x03: form = PublicKeyForm::Compressed; break;
    case 0x06: case 0x07: form = PublicKeyForm::Hybrid; break;
    default: break;
  }
  return ParsedPublicKey(std::move(bytes), std::move(*point), nid, form);
}

std::expected<Buffer, error::Unspecified> agree(const ManagedPointer& private_key,
                                                const ManagedPointer& peer_key) {
  tessil::EVP_PKEY_CTX* ctx = tessil::EVP_PKEY_CTX_new(private_key.get(), nullptr);
  if (ctx == nullptr) {
    return unspecified();
  }
  // Starts as a failure and is replaced only after a complete derivation, so all outcomes share
  // the one exit that frees the context.
  std::expected<Buffer, error::Unspecified> out = unspecified();
  size_t len = 0;
  // The order matters: initialise, set the peer, then ask for the size with a null output. A
  // failing step skips the rest.
  if (tessil::EVP_PKEY_derive_init(ctx) == 1 &&
      tessil::EVP_PKEY_derive_set_peer(ctx, peer_key.get()) == 1 &&
      derive(ctx, nullptr, &len) == 1 && len != 0) {
    Buffer secret = Buffer::zeroed(len);
    // `len` enters as the buffer's capacity and returns as the bytes written, which may be fewer;
    // the secret is then cut to that length.
    if (derive(ctx, secret.data(), &len) == 1 && len != 0 && len <= secret.size()) {
      secret.truncate(len);
      out = std::move(secret);
    }
  }
  tessil::EVP_PKEY_CTX_free(ctx);
  return out;
}

}  // namespace tessil_wrapper::agreement
