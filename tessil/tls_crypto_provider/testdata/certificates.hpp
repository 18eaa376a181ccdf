#pragma once
// Keys and certificates made in memory for the provider's chain tests and benchmarks: a root
// signs itself, and each certificate is signed by its issuer's key with the algorithm asked for.

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace tls_crypto_provider::testdata {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// "P-256", "P-384", "P-224", "RSA-1024", "RSA-2048", "Ed25519", made in the process's default
// context.
inline Key make_key(const std::string& kind) {
  if (kind.starts_with("RSA-")) {
    return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(std::stoi(kind.substr(4)))));
  }
  if (kind == "Ed25519") return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kind.c_str()));
}

// How the issuer signs: a digest, PKCS#1 v1.5 or PSS for RSA keys (salt of the hash's length).
struct Signing {
  const char* digest;  // null for Ed25519
  bool pss = false;
};

// A certificate of `key` valid for the hour around now, signed by `issuer_key` (a null issuer:
// the certificate issues itself); a CA certificate carries critical basic constraints.
inline Cert make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, Signing signing, bool ca) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ca ? 1 : 2);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer != nullptr ? issuer : cert.get()));
  if (ca) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:TRUE");
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  const bool ok =
      EVP_DigestSignInit_ex(md, &pctx, signing.digest, nullptr, nullptr, issuer_key, nullptr) == 1 &&
      (!signing.pss || (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
                        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1)) &&
      X509_sign_ctx(cert.get(), md) > 0;
  EVP_MD_CTX_free(md);
  return ok ? std::move(cert) : nullptr;
}

}  // namespace tls_crypto_provider::testdata
