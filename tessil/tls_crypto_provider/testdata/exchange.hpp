#pragma once
// Key shares and exchanges driven the way the TLS engine drives them (key generation for a
// group, the encoded share, the peer's share, derivation, the KEM's two halves), in the library
// context given: for the provider's tests and benchmarks.

#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tls_crypto_provider::testdata {

using Bytes = std::vector<uint8_t>;

// A key of the group made the way libssl makes its key share.
inline EVP_PKEY* generate(OSSL_LIB_CTX* ctx, const char* algorithm, const char* group, bool params_only = false) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(ctx, algorithm, nullptr);
  EVP_PKEY* key = nullptr;
  const bool ok = c != nullptr && (params_only ? EVP_PKEY_paramgen_init(c) : EVP_PKEY_keygen_init(c)) == 1 &&
                  EVP_PKEY_CTX_set_group_name(c, group) == 1 &&
                  (params_only ? EVP_PKEY_paramgen(c, &key) : EVP_PKEY_keygen(c, &key)) == 1;
  EVP_PKEY_CTX_free(c);
  if (!ok) EVP_PKEY_free(key);
  return ok ? key : nullptr;
}

inline Bytes encoded(EVP_PKEY* key) {
  unsigned char* out = nullptr;
  const size_t len = EVP_PKEY_get1_encoded_public_key(key, &out);
  Bytes bytes(out, out + len);
  OPENSSL_free(out);
  return bytes;
}

// The peer's share as libssl holds it: the parameters of our key and the peer's bytes.
inline EVP_PKEY* peer_key(EVP_PKEY* ours, const Bytes& share) {
  EVP_PKEY* peer = EVP_PKEY_new();
  if (EVP_PKEY_copy_parameters(peer, ours) != 1 ||
      EVP_PKEY_set1_encoded_public_key(peer, share.data(), share.size()) != 1) {
    EVP_PKEY_free(peer);
    return nullptr;
  }
  return peer;
}

inline std::optional<Bytes> derive(OSSL_LIB_CTX* ctx, EVP_PKEY* key, EVP_PKEY* peer) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(ctx, key, nullptr);
  size_t len = 0;
  std::optional<Bytes> out;
  if (c != nullptr && EVP_PKEY_derive_init(c) == 1 && EVP_PKEY_derive_set_peer(c, peer) == 1 &&
      EVP_PKEY_derive(c, nullptr, &len) == 1) {
    Bytes secret(len);
    if (EVP_PKEY_derive(c, secret.data(), &len) == 1) out = Bytes(secret.begin(), secret.begin() + len);
  }
  EVP_PKEY_CTX_free(c);
  return out;
}

// The server's half as the test module runs it: parameters, the client's share, encapsulation.
inline std::optional<std::pair<Bytes, Bytes>> encapsulate(OSSL_LIB_CTX* ctx, const Bytes& client_share) {
  EVP_PKEY* server = generate(ctx, "X25519MLKEM768", "X25519MLKEM768", true);
  if (server == nullptr || EVP_PKEY_set1_encoded_public_key(server, client_share.data(), client_share.size()) != 1) {
    EVP_PKEY_free(server);
    return std::nullopt;
  }
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(ctx, server, nullptr);
  size_t ct_len = 0, secret_len = 0;
  std::optional<std::pair<Bytes, Bytes>> out;
  if (c != nullptr && EVP_PKEY_encapsulate_init(c, nullptr) == 1 &&
      EVP_PKEY_encapsulate(c, nullptr, &ct_len, nullptr, &secret_len) == 1) {
    Bytes ct(ct_len), secret(secret_len);
    if (EVP_PKEY_encapsulate(c, ct.data(), &ct_len, secret.data(), &secret_len) == 1) out.emplace(ct, secret);
  }
  EVP_PKEY_CTX_free(c);
  EVP_PKEY_free(server);
  return out;
}

inline std::optional<Bytes> decapsulate(OSSL_LIB_CTX* ctx, EVP_PKEY* key, const Bytes& ct) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(ctx, key, nullptr);
  size_t len = 0;
  std::optional<Bytes> out;
  if (c != nullptr && EVP_PKEY_decapsulate_init(c, nullptr) == 1 &&
      EVP_PKEY_decapsulate(c, nullptr, &len, ct.data(), ct.size()) == 1) {
    Bytes secret(len);
    if (EVP_PKEY_decapsulate(c, secret.data(), &len, ct.data(), ct.size()) == 1) out = secret;
  }
  EVP_PKEY_CTX_free(c);
  return out;
}

}  // namespace tls_crypto_provider::testdata
