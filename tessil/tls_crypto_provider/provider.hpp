#pragma once
// The crypto provider of the SDK connector's TLS client: an OpenSSL 3 provider named "tessil"
// whose digests (SHA2-256/384/512), MAC (HMAC), KDFs (HKDF, TLS13-KDF, TLS1-PRF), ciphers
// (AES-128-GCM, AES-256-GCM, ChaCha20-Poly1305, with the TLS record parameters) and random
// generators (CTR-DRBG over a SEED-SRC) run on tessil. It lives in a private library context:
// the process's default context, and so libcurl and every other user of the system library,
// never sees it.
//
//   SSL_CTX* ctx = SSL_CTX_new_ex(tls_crypto_provider::library_context(), nullptr,
//                                 TLS_client_method());

#include <cstdint>
#include <string>
#include <vector>

struct ossl_lib_ctx_st;
struct ossl_provider_st;
struct x509_store_ctx_st;

namespace tls_crypto_provider {

inline constexpr const char* kProviderName = "tessil";

// The process's private context, made on first use and kept for the process: the provider
// loaded, preferred by every fetch ("?provider=tessil") and installed as the context's random
// generator. The system's default provider is loaded beside it for what the provider does not
// offer yet (key management, key exchange, signatures, decoders).
ossl_lib_ctx_st* library_context();

// Loads the provider alone into a context of the caller's, with the same preference and random
// generator; the handle goes back through OSSL_PROVIDER_unload before the context is freed.
// Null when the context refused it (the reason is on OpenSSL's error queue).
ossl_provider_st* load_into(ossl_lib_ctx_st* ctx);

// Checks a server's chain for the TLS engine (SSL_CTX_set_cert_verify_callback): the engine's
// own verification first, then every signature in the chain is held to the provider's signature
// algorithms (the issuer's key and the signature algorithm one of its seventeen pairs, RSA keys
// of 2048 to 8192 bits; the trust anchor's own signature is not relied on), and the server's
// key must be one a handshake signature can be checked with. A refusal leaves its reason as the
// verification error: "EE certificate key too weak", "CA certificate key too weak", "CA
// signature digest algorithm too weak" (MD5, SHA-1) or, for a key or pair no signature
// algorithm of the provider takes, "Cannot find certificate signature algorithm".
int verify_server_chain(x509_store_ctx_st* ctx, void* unused);

// How many contexts the provider made for each of its algorithms, in every library context,
// since the process started: what the TLS engine fetched from it.
struct FetchRecord {
  std::string operation;  // "digest", "mac", "kdf", "cipher", "rand"
  std::string algorithm;  // "SHA2-256", "HMAC", "TLS13-KDF", "AES-256-GCM", "CTR-DRBG", ...
  uint64_t contexts = 0;
};
std::vector<FetchRecord> fetch_log();

}  // namespace tls_crypto_provider
