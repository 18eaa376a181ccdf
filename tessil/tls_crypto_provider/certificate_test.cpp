// The server chain check over small chains made here: a root (the trust anchor) and a server
// certificate it signs, with the keys and signature algorithms of each case.

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

#include "tls_crypto_provider/provider.hpp"
#include "tls_crypto_provider/testdata/certificates.hpp"

namespace tls_crypto_provider {
namespace {

using testdata::Cert;
using testdata::Key;
using testdata::make_cert;
using testdata::make_key;
using testdata::Signing;

// The certificate read again in a library context: its key decoded and its signature checked
// there.
Cert in_context(X509* cert, OSSL_LIB_CTX* libctx) {
  unsigned char* der = nullptr;
  const int len = i2d_X509(cert, &der);
  const unsigned char* p = der;
  X509* out = X509_new_ex(libctx, nullptr);
  if (len <= 0 || d2i_X509(&out, &p, len) == nullptr) {
    X509_free(out);
    out = nullptr;
  }
  OPENSSL_free(der);
  return Cert(out);
}

// Signs the certificate again with sha256WithRSAEncryption whose parameters are absent.
bool resign_without_parameters(X509* cert, EVP_PKEY* issuer_key) {
  for (const X509_ALGOR* alg : {X509_get0_tbs_sigalg(cert), static_cast<const X509_ALGOR*>(nullptr)}) {
    const X509_ALGOR* target = alg;
    if (target == nullptr) X509_get0_signature(nullptr, &target, cert);
    X509_ALGOR_set0(const_cast<X509_ALGOR*>(target), OBJ_nid2obj(NID_sha256WithRSAEncryption), V_ASN1_UNDEF, nullptr);
  }
  unsigned char* tbs = nullptr;
  const int tbs_len = i2d_re_X509_tbs(cert, &tbs);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  size_t sig_len = 0;
  bool ok = tbs_len > 0 && EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, issuer_key) == 1 &&
            EVP_DigestSign(md, nullptr, &sig_len, tbs, static_cast<size_t>(tbs_len)) == 1;
  std::vector<unsigned char> sig(sig_len);
  ok = ok && EVP_DigestSign(md, sig.data(), &sig_len, tbs, static_cast<size_t>(tbs_len)) == 1;
  const ASN1_BIT_STRING* bits = nullptr;
  X509_get0_signature(&bits, nullptr, cert);
  ok = ok && ASN1_BIT_STRING_set(const_cast<ASN1_BIT_STRING*>(bits), sig.data(), static_cast<int>(sig_len)) == 1;
  EVP_MD_CTX_free(md);
  OPENSSL_free(tbs);
  return ok;
}

// The check's outcome for a root of `root_key` signing a server certificate of `leaf_key`:
// "ok" or the verification error's text. With a library context the certificates are read
// there (the provider's own: its decoders and signature checks).
std::string check(const std::string& root_kind, const std::string& leaf_kind, Signing signing,
                  OSSL_LIB_CTX* libctx = nullptr, bool absent_parameters = false) {
  Key root_key = make_key(root_kind);
  Key leaf_key = make_key(leaf_kind);
  if (!root_key || !leaf_key) return "no key";
  Signing root_signing = root_kind == "Ed25519" ? Signing{nullptr} : Signing{"SHA256"};
  Cert root = make_cert(root_key.get(), "root", nullptr, root_key.get(), root_signing, true);
  Cert leaf = make_cert(leaf_key.get(), "server", root.get(), root_key.get(), signing, false);
  if (!root || !leaf) return "not signed";
  if (absent_parameters && !resign_without_parameters(leaf.get(), root_key.get())) return "not signed again";
  if (libctx != nullptr) {
    root = in_context(root.get(), libctx);
    leaf = in_context(leaf.get(), libctx);
    if (!root || !leaf) return "not read";
  }
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, root.get());
  X509_STORE_CTX* ctx = X509_STORE_CTX_new_ex(libctx, nullptr);
  X509_STORE_CTX_init(ctx, store, leaf.get(), nullptr);
  const int ok = verify_server_chain(ctx, nullptr);
  const int error = X509_STORE_CTX_get_error(ctx);
  std::string out = ok == 1 ? "ok" : X509_verify_cert_error_string(error);
  if (ok == 1 && error != X509_V_OK) out = "ok with an error set";
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return out;
}

TEST(ServerChain, HeldToTheSignatureAlgorithmsOfTheProvider) {
  struct Case {
    const char* root;
    const char* leaf;
    Signing signing;
    const char* expected;
  };
  const Case cases[] = {
      {"P-256", "P-256", {"SHA256"}, "ok"},
      {"P-256", "P-384", {"SHA384"}, "ok"},
      {"P-384", "P-256", {"SHA256"}, "ok"},
      {"P-521", "P-256", {"SHA512"}, "ok"},
      {"P-256", "Ed25519", {"SHA256"}, "ok"},
      {"Ed25519", "P-256", {nullptr}, "ok"},
      {"RSA-2048", "P-256", {"SHA256"}, "ok"},
      {"RSA-2048", "RSA-2048", {"SHA512"}, "ok"},
      {"RSA-2048", "P-256", {"SHA256", true}, "ok"},
      {"RSA-2048", "P-256", {"SHA384", true}, "ok"},
      // P-256 with SHA-512 is no certificate entry.
      {"P-256", "P-256", {"SHA512"}, "Cannot find certificate signature algorithm"},
      {"P-256", "P-256", {"SHA1"}, "CA signature digest algorithm too weak"},
      {"RSA-2048", "P-256", {"SHA1"}, "CA signature digest algorithm too weak"},
      {"P-256", "P-256", {"SHA224"}, "Cannot find certificate signature algorithm"},
      {"RSA-1024", "P-256", {"SHA256"}, "CA certificate key too weak"},
      {"P-256", "RSA-1024", {"SHA256"}, "EE certificate key too weak"},
      {"P-256", "P-224", {"SHA256"}, "Cannot find certificate signature algorithm"},
  };
  // The system's providers check the signatures in the default context, the provider alone
  // in its private one; the outcomes are the same.
  for (OSSL_LIB_CTX* libctx : {static_cast<OSSL_LIB_CTX*>(nullptr), library_context()}) {
    for (const Case& c : cases) {
      EXPECT_EQ(check(c.root, c.leaf, c.signing, libctx), c.expected)
          << c.root << " signing " << c.leaf << " with " << (c.signing.digest ? c.signing.digest : "EdDSA")
          << (c.signing.pss ? " PSS" : "") << (libctx != nullptr ? " in the private context" : "");
    }
  }
}

TEST(ServerChain, Sha256WithRsaWithoutParametersVerifiesThroughItsOwnEntry) {
  for (OSSL_LIB_CTX* libctx : {static_cast<OSSL_LIB_CTX*>(nullptr), library_context()}) {
    EXPECT_EQ(check("RSA-2048", "P-256", {"SHA256"}, libctx, true), "ok");
  }
}

TEST(ServerChain, TheEnginesOwnRefusalsComeFirst) {
  Key root_key = make_key("P-256");
  Key other_key = make_key("P-256");
  Cert root = make_cert(root_key.get(), "root", nullptr, root_key.get(), {"SHA256"}, true);
  // Signed by a key that is not the root's.
  Cert leaf = make_cert(other_key.get(), "server", root.get(), other_key.get(), {"SHA1"}, false);
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, root.get());
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf.get(), nullptr);
  EXPECT_EQ(verify_server_chain(ctx, nullptr), 0);
  EXPECT_EQ(X509_STORE_CTX_get_error(ctx), X509_V_ERR_CERT_SIGNATURE_FAILURE);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
}

}  // namespace
}  // namespace tls_crypto_provider
