// The connector's TLS client context on the provider, and the check that the private library
// context offers everything it asks for (libssl drops a missing suite, group or scheme silently).

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <string>

#include "tls_crypto_provider/provider.hpp"

namespace tls_crypto_provider {

namespace {

// OpenSSL's names of the suites, in the order of kCipherSuites.
constexpr const char* kTls13Suites = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256";
// Kept apart from the TLS 1.3 names because OpenSSL configures them through different calls:
// SSL_CTX_set_cipher_list does not affect TLS 1.3 suites.
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
// missing_cipher_suites pairs these with kCipherSuites by index. The assertion below catches a
// different count but not a different order, which would put wrong names in the error text.
constexpr std::string_view kSuiteNames[] = {
    "TLS_AES_256_GCM_SHA384",        "TLS_AES_128_GCM_SHA256",      "ECDHE-ECDSA-AES256-GCM-SHA384",
    "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-RSA-AES256-GCM-SHA384", "ECDHE-RSA-AES128-GCM-SHA256",
    "ECDHE-RSA-CHACHA20-POLY1305"};
static_assert(std::size(kSuiteNames) == std::size(kCipherSuites));

// What a signature scheme needs from the library context: its digest, and the key management
// and signature of its key type.
struct SchemeNeeds {
  const char* scheme;
  const char* digest;  // null for none
  const char* key_type;
  const char* signature;
};
// missing_schemes tests just these rows, so a scheme without a row goes unchecked. Ed25519 has no
// digest because it hashes internally.
constexpr SchemeNeeds kSchemeNeeds[] = {
    {"ecdsa_secp384r1_sha384", "SHA2-384", "EC", "ECDSA"},
    {"ecdsa_secp256r1_sha256", "SHA2-256", "EC", "ECDSA"},
    {"ecdsa_secp521r1_sha512", "SHA2-512", "EC", "ECDSA"},
    {"ed25519", nullptr, "ED25519", "ED25519"},
    {"rsa_pss_rsae_sha512", "SHA2-512", "RSASSA-PSS", "RSA"},
    {"rsa_pss_rsae_sha384", "SHA2-384", "RSASSA-PSS", "RSA"},
    {"rsa_pss_rsae_sha256", "SHA2-256", "RSASSA-PSS", "RSA"},
    {"rsa_pkcs1_sha512", "SHA2-512", "RSA", "RSA"},
    {"rsa_pkcs1_sha384", "SHA2-384", "RSA", "RSA"},
    {"rsa_pkcs1_sha256", "SHA2-256", "RSA", "RSA"},
};

void append(std::string& list, std::string_view item) {
  if (!list.empty()) list += ", ";
  list += item;
}

// Reports the oldest queued error and then empties the queue, so that leftovers are not mistaken
// for the cause of a later failure.
std::string ssl_error_text() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// Tries each group of the colon-separated list on its own, so that every refused name can be
// reported. This overwrites the groups set on ctx, so the caller must set the full list
// afterwards.
std::string missing_groups(SSL_CTX* ctx) {
  std::string missing;
  std::string_view rest = kGroups;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string name(rest.substr(0, colon));
    // At the last name there is no colon: substr has taken the whole remainder, and an empty rest
    // ends the loop.
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (SSL_CTX_set1_groups_list(ctx, name.c_str()) != 1) append(missing, name);
  }
  ERR_clear_error();
  return missing;
}

// Fetches what each scheme needs and drops it again; a scheme is missing if any needed fetch
// fails. The free functions accept null, so failed fetches need no separate path.
std::string missing_schemes(OSSL_LIB_CTX* libctx) {
  std::string missing;
  for (const SchemeNeeds& s : kSchemeNeeds) {
    EVP_MD* md = s.digest == nullptr ? nullptr : EVP_MD_fetch(libctx, s.digest, nullptr);
    EVP_KEYMGMT* keymgmt = EVP_KEYMGMT_fetch(libctx, s.key_type, nullptr);
    EVP_SIGNATURE* signature = EVP_SIGNATURE_fetch(libctx, s.signature, nullptr);
    if ((s.digest != nullptr && md == nullptr) || keymgmt == nullptr || signature == nullptr) append(missing, s.scheme);
    EVP_MD_free(md);
    EVP_KEYMGMT_free(keymgmt);
    EVP_SIGNATURE_free(signature);
  }
  // Failed fetches leave errors on the queue; the result is already in the returned text.
  ERR_clear_error();
  return missing;
}

}  // namespace

// Compares by protocol number, not by name, and returns an empty string when nothing is missing.
// The suites must already be configured on ctx, since its current list is what gets searched.
std::string missing_cipher_suites(ssl_ctx_st* ctx) {
  std::string missing;
  const STACK_OF(SSL_CIPHER)* offered = SSL_CTX_get_ciphers(ctx);
  for (size_t i = 0; i < std::size(kCipherSuites); ++i) {
    bool found = false;
    for (int j = 0; j < sk_SSL_CIPHER_num(offered) && !found; ++j) {
      found = SSL_CIPHER_get_protocol_id(sk_SSL_CIPHER_value(offered, j)) == kCipherSuites[i];
    }
    if (found) continue;
    // Room for "0x", four hex digits and the terminator, 7 bytes in all. An entry reads like
    // "0x1301 (TLS_AES_128_GCM_SHA256)".
    char code[8];
    std::snprintf(code, sizeof code, "0x%04X", kCipherSuites[i]);
    append(missing, std::string(code) + " (" + std::string(kSuiteNames[i]) + ")");
  }
  return missing;
}

// On success the caller owns the context and releases it with SSL_CTX_free; on failure it is freed
// here and the text says why.
std::expected<ssl_ctx_st*, std::string> make_client_context() {
  OSSL_LIB_CTX* libctx = library_context();
  SSL_CTX* ctx = SSL_CTX_new_ex(libctx, nullptr, TLS_client_method());
  if (ctx == nullptr) return std::unexpected("cannot create a TLS client context: " + ssl_error_text());
  // The message is built before the call, so the error queue is read before SSL_CTX_free runs.
  auto fail = [ctx](std::string text) {
    SSL_CTX_free(ctx);
    return std::unexpected(std::move(text));
  };
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1 || SSL_CTX_set_ciphersuites(ctx, kTls13Suites) != 1 ||
      SSL_CTX_set_cipher_list(ctx, kTls12Suites) != 1) {
    return fail("the TLS protocol settings were refused: " + ssl_error_text());
  }
  std::string missing;
  // The three checks add to one message, so a single failure names everything that is missing,
  // with the parts joined by "; ".
  if (std::string suites = missing_cipher_suites(ctx); !suites.empty()) missing += "the cipher suites " + suites;
  if (std::string groups = missing_groups(ctx); !groups.empty()) {
    missing += (missing.empty() ? "" : "; ") + std::string("the groups ") + groups;
  }
  if (std::string schemes = missing_schemes(libctx); !schemes.empty()) {
    missing += (missing.empty() ? "" : "; ") + std::string("the signature schemes ") + schemes;
  }
  if (!missing.empty()) return fail("the TLS crypto provider lacks " + missing);
  // Must follow missing_groups, which leaves the context holding only the last group it accepted.
  if (SSL_CTX_set1_groups_list(ctx, std::string(kGroups).c_str()) != 1 ||
      SSL_CTX_set1_sigalgs_list(ctx, std::string(kSignatureSchemes).c_str()) != 1) {
    return fail("the TLS protocol settings were refused: " + ssl_error_text());
  }
  // On a client this makes the handshake fail when the server's certificate is not accepted.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // The chain is verified by the library, then held to the provider's signature algorithms.
  SSL_CTX_set_cert_verify_callback(ctx, verify_server_chain, nullptr);
  return ctx;
}

}  // namespace tls_crypto_provider
