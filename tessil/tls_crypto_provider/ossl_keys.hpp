#pragma once
// What the provider's key management, key exchange, KEM, signature and decoder files share:
// the key object the provider hands OpenSSL, and the key families with their names.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tls_crypto_provider/keys.hpp"
#include "tls_crypto_provider/ossl_common.hpp"

namespace tls_crypto_provider::ossl {

// The key types as OpenSSL names them; EC holds the three curves.
enum class Family : uint8_t { X25519, Ec, Rsa, RsaPss, Ed25519, X25519MLKEM768 };

Family family_of(keys::Kind kind);

// A key of the provider: its kind (unset for an EC key whose curve is not known yet), its
// public form (keys.hpp), RSA's modulus and exponent (big-endian), and the private half of an
// exchange it was generated for.
struct KeyData {
  const ProviderContext* prov = nullptr;
  Family family = Family::X25519;
  std::optional<keys::Kind> kind;
  std::vector<uint8_t> pub;
  std::vector<uint8_t> rsa_n;
  std::vector<uint8_t> rsa_e;
  std::optional<keys::Exchange> exchange;

  bool has_private() const { return exchange.has_value() && !exchange->used(); }
  uint32_t bits() const;
};

// Sets the key's public form (RSA's integers read from its RSAPublicKey); false when an RSA
// key's encoding does not read.
bool assign_public(KeyData& key, const void* data, size_t len);

// The curve a group name stands for ("prime256v1", "P-256", "secp256r1", ...), case aside.
std::optional<keys::Kind> curve_named(std::string_view name);
// The name OpenSSL knows the kind's curve or group by ("prime256v1", "X25519", ...).
const char* group_name_of(keys::Kind kind);

// The key-management table of the provider; the module form offers the hybrid alone.
const OSSL_ALGORITHM* keymgmt_algorithms(bool module);
const OSSL_ALGORITHM* keyexch_algorithms();
const OSSL_ALGORITHM* kem_algorithms();
const OSSL_ALGORITHM* signature_algorithms();
const OSSL_ALGORITHM* decoder_algorithms();

// The TLS-GROUP capability: each group's parameters to `cb`, the module form the hybrid alone.
int tls_group_capability(bool module, OSSL_CALLBACK* cb, void* arg);

// The core's BIO reader, for the decoders.
int core_read(OSSL_CORE_BIO* bio, void* data, size_t len, size_t* read);

}  // namespace tls_crypto_provider::ossl
