// The server's chain held to the provider's signature algorithms: every certificate signature
// must pair its issuer's key and its signature algorithm as one of the seventeen entries below
// (DER contents of the two AlgorithmIdentifiers, outer SEQUENCE left out), RSA keys 2048 to
// 8192 bits; the server's own key must be one a handshake signature can be checked with.

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <span>
#include <vector>

#include "tls_crypto_provider/provider.hpp"

namespace tls_crypto_provider {

namespace {

using Der = std::span<const uint8_t>;

// Public keys.
constexpr uint8_t kEcP256[] = {0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                               0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
constexpr uint8_t kEcP384[] = {0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                               0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x22};
constexpr uint8_t kEcP521[] = {0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                               0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x23};
constexpr uint8_t kEd25519[] = {0x06, 0x03, 0x2b, 0x65, 0x70};
constexpr uint8_t kRsaEncryption[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00};

// Signature algorithms.
constexpr uint8_t kEcdsaSha256[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x02};
constexpr uint8_t kEcdsaSha384[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x03};
constexpr uint8_t kEcdsaSha512[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x04};
#define TESSIL_RSA_PKCS1(last) 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, last
constexpr uint8_t kRsaSha256Null[] = {TESSIL_RSA_PKCS1(0x0b), 0x05, 0x00};
constexpr uint8_t kRsaSha384Null[] = {TESSIL_RSA_PKCS1(0x0c), 0x05, 0x00};
constexpr uint8_t kRsaSha512Null[] = {TESSIL_RSA_PKCS1(0x0d), 0x05, 0x00};
constexpr uint8_t kRsaSha256Absent[] = {TESSIL_RSA_PKCS1(0x0b)};
constexpr uint8_t kRsaSha384Absent[] = {TESSIL_RSA_PKCS1(0x0c)};
constexpr uint8_t kRsaSha512Absent[] = {TESSIL_RSA_PKCS1(0x0d)};
// RSASSA-PSS with the hash, MGF1 over the same hash and a salt of the hash's length; the hash
// identifiers carry NULL parameters.
#define TESSIL_SHA2(last) 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, last, 0x05, 0x00
#define TESSIL_RSA_PSS(sha, salt)                                                                                 \
  TESSIL_RSA_PKCS1(0x0a), 0x30, 0x34, 0xa0, 0x0f, TESSIL_SHA2(sha), 0xa1, 0x1c, 0x30, 0x1a, TESSIL_RSA_PKCS1(0x08), \
      TESSIL_SHA2(sha), 0xa2, 0x03, 0x02, 0x01, salt
constexpr uint8_t kRsaPssSha256[] = {TESSIL_RSA_PSS(0x01, 0x20)};
constexpr uint8_t kRsaPssSha384[] = {TESSIL_RSA_PSS(0x02, 0x30)};
constexpr uint8_t kRsaPssSha512[] = {TESSIL_RSA_PSS(0x03, 0x40)};
#undef TESSIL_RSA_PSS
#undef TESSIL_SHA2
#undef TESSIL_RSA_PKCS1

struct Entry {
  Der key;
  Der signature;
};

// In the provider's order.
constexpr Entry kEntries[] = {
    {kEcP256, kEcdsaSha256},        {kEcP256, kEcdsaSha384},        {kEcP384, kEcdsaSha256},
    {kEcP384, kEcdsaSha384},        {kEcP521, kEcdsaSha256},        {kEcP521, kEcdsaSha384},
    {kEcP521, kEcdsaSha512},        {kEd25519, kEd25519},           {kRsaEncryption, kRsaPssSha256},
    {kRsaEncryption, kRsaPssSha384}, {kRsaEncryption, kRsaPssSha512}, {kRsaEncryption, kRsaSha256Null},
    {kRsaEncryption, kRsaSha384Null}, {kRsaEncryption, kRsaSha512Null}, {kRsaEncryption, kRsaSha256Absent},
    {kRsaEncryption, kRsaSha384Absent}, {kRsaEncryption, kRsaSha512Absent},
};
static_assert(std::size(kEntries) == 17);

constexpr int kRsaMinBits = 2048;
constexpr int kRsaMaxBits = 8192;

// The contents of an AlgorithmIdentifier's DER (empty when it does not encode).
std::vector<uint8_t> contents_of(const X509_ALGOR* alg) {
  unsigned char* der = nullptr;
  const int len = i2d_X509_ALGOR(alg, &der);
  std::vector<uint8_t> out;
  // A SEQUENCE of under 128 bytes of contents has a two-byte header, longer ones more.
  if (len > 2 && der[0] == 0x30) {
    const size_t header = (der[1] & 0x80) == 0 ? 2 : 2 + (der[1] & 0x7f);
    if (header < static_cast<size_t>(len)) out.assign(der + header, der + len);
  }
  OPENSSL_free(der);
  return out;
}

bool same(Der a, const std::vector<uint8_t>& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

std::vector<uint8_t> key_of(X509* cert) {
  X509_ALGOR* alg = nullptr;
  if (X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, X509_get_X509_PUBKEY(cert)) != 1) return {};
  return contents_of(alg);
}

// An RSA key outside the accepted sizes: its error, or X509_V_OK.
int rsa_size_error(X509* cert, bool leaf) {
  const int bits = EVP_PKEY_get_bits(X509_get0_pubkey(cert));
  if (bits >= kRsaMinBits && bits <= kRsaMaxBits) return X509_V_OK;
  return bits < kRsaMinBits ? (leaf ? X509_V_ERR_EE_KEY_TOO_SMALL : X509_V_ERR_CA_KEY_TOO_SMALL)
                            : X509_V_ERR_UNSUPPORTED_SIGNATURE_ALGORITHM;
}

// Whether a signature algorithm's digest is one no entry takes (MD5, SHA-1 and the like).
bool weak_digest(const X509_ALGOR* alg) {
  const ASN1_OBJECT* oid = nullptr;
  X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
  int digest = NID_undef;
  if (OBJ_find_sigid_algs(OBJ_obj2nid(oid), &digest, nullptr) != 1) return false;
  return digest == NID_md5 || digest == NID_md4 || digest == NID_sha1 || digest == NID_md5_sha1;
}

// The error for a certificate signed by `issuer`, or X509_V_OK.
int signature_error(X509* cert, X509* issuer) {
  const X509_ALGOR* alg = nullptr;
  X509_get0_signature(nullptr, &alg, cert);
  const std::vector<uint8_t> signature = contents_of(alg);
  const std::vector<uint8_t> key = key_of(issuer);
  for (const Entry& e : kEntries) {
    if (!same(e.key, key) || !same(e.signature, signature)) continue;
    return same(kRsaEncryption, key) ? rsa_size_error(issuer, false) : X509_V_OK;
  }
  return weak_digest(alg) ? X509_V_ERR_CA_MD_TOO_WEAK : X509_V_ERR_UNSUPPORTED_SIGNATURE_ALGORITHM;
}

// The error for the server's own key, or X509_V_OK.
int leaf_key_error(X509* leaf) {
  const std::vector<uint8_t> key = key_of(leaf);
  if (same(kRsaEncryption, key)) return rsa_size_error(leaf, true);
  for (const Entry& e : kEntries) {
    if (same(e.key, key)) return X509_V_OK;
  }
  return X509_V_ERR_UNSUPPORTED_SIGNATURE_ALGORITHM;
}

// Whether the key came from this provider (a certificate read in its private context).
bool ours(const EVP_PKEY* key) {
  const OSSL_PROVIDER* prov = key == nullptr ? nullptr : EVP_PKEY_get0_provider(key);
  return prov != nullptr && std::strcmp(OSSL_PROVIDER_get0_name(prov), kProviderName) == 0;
}

// In the private context the provider's own decoders and signature check refuse what no entry
// takes, so the engine sees an undecodable key or a failed signature there; the entry check
// names the reason instead (a small RSA key, a weak digest, a key of no entry).
int name_refusals(int ok, X509_STORE_CTX* ctx) {
  if (ok != 0) return ok;
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
  const int depth = X509_STORE_CTX_get_error_depth(ctx);
  X509* cert = chain == nullptr ? nullptr : sk_X509_value(chain, depth);
  if (cert == nullptr) return ok;
  if (X509_STORE_CTX_get_error(ctx) == X509_V_ERR_CERT_SIGNATURE_FAILURE && depth + 1 < sk_X509_num(chain)) {
    X509* issuer = sk_X509_value(chain, depth + 1);
    if (ours(X509_get0_pubkey(issuer))) {
      const int named = signature_error(cert, issuer);
      if (named != X509_V_OK) X509_STORE_CTX_set_error(ctx, named);
    }
  }
  return ok;
}

}  // namespace

int verify_server_chain(x509_store_ctx_st* ctx, void*) {
  // The connector sets no verification callback of its own; this one takes its place.
  X509_STORE_CTX_set_verify_cb(ctx, name_refusals);
  if (X509_verify_cert(ctx) != 1) {
    // A key the provider's decoders do not take leaves the engine without it, and its error
    // unspecified.
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
    for (int depth = 0; X509_STORE_CTX_get_error(ctx) == X509_V_ERR_UNSPECIFIED && depth < sk_X509_num(chain); ++depth) {
      X509* cert = sk_X509_value(chain, depth);
      if (X509_get0_pubkey(cert) != nullptr) continue;
      ERR_clear_error();
      X509_STORE_CTX_set_error_depth(ctx, depth);
      X509_STORE_CTX_set_current_cert(ctx, cert);
      X509_STORE_CTX_set_error(ctx, X509_V_ERR_UNSUPPORTED_SIGNATURE_ALGORITHM);
    }
    return 0;
  }
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
  const int n = sk_X509_num(chain);
  for (int depth = 0; depth < n; ++depth) {
    X509* cert = sk_X509_value(chain, depth);
    int error = depth == 0 ? leaf_key_error(cert) : X509_V_OK;
    // The trust anchor's own signature is never relied on.
    if (error == X509_V_OK && depth + 1 < n) error = signature_error(cert, sk_X509_value(chain, depth + 1));
    if (error != X509_V_OK) {
      X509_STORE_CTX_set_error_depth(ctx, depth);
      X509_STORE_CTX_set_current_cert(ctx, cert);
      X509_STORE_CTX_set_error(ctx, error);
      return 0;
    }
  }
  return 1;
}

}  // namespace tls_crypto_provider
