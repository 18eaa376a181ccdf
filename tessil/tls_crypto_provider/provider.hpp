#pragma once
// The crypto provider of the SDK connector's TLS client: an OpenSSL 3 provider named "tessil"
// whose digests (SHA2-256/384/512), MAC (HMAC), KDFs (HKDF, TLS13-KDF, TLS1-PRF), ciphers
// (AES-128-GCM, AES-256-GCM, ChaCha20-Poly1305, with the TLS record parameters), random
// generators (CTR-DRBG over a SEED-SRC), key management (X25519, EC P-256/384/521, RSA,
// RSA-PSS, Ed25519, X25519MLKEM768), key exchange (X25519, ECDH), the X25519MLKEM768 KEM,
// signature verification (ECDSA, RSA, Ed25519), SubjectPublicKeyInfo decoders and the TLS-GROUP
// capability run on tessil. It lives alone in a private library context: the process's default
// context, and so libcurl and every other user of the system library, never sees it.
//
//   auto ctx = tls_crypto_provider::make_client_context();   // the connector's TLS settings
//   X509_STORE_add_cert(SSL_CTX_get_cert_store(*ctx), root);  // roots made in library_context()

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

struct ossl_lib_ctx_st;
struct ossl_provider_st;
struct ossl_core_handle_st;
struct ossl_dispatch_st;
struct ssl_ctx_st;
struct x509_store_ctx_st;

namespace tls_crypto_provider {

inline constexpr const char* kProviderName = "tessil";

// The process's private context, made on first use and kept for the process: the provider
// alone, preferred by every fetch ("?provider=tessil") and installed as the context's random
// generator.
ossl_lib_ctx_st* library_context();

// The cipher suites the connector offers, in order of preference (IANA numbers).
inline constexpr uint16_t kCipherSuites[] = {0x1302, 0x1301, 0xC02C, 0xC02B, 0xC030, 0xC02F, 0xCCA8};
// The key-exchange groups offered, in order; the hybrid is TLS 1.3's alone.
inline constexpr std::string_view kGroups = "X25519MLKEM768:x25519:P-256:P-384";
// The signature schemes accepted from servers, in the order they are advertised (0x0503, 0x0403,
// 0x0603, 0x0807, 0x0806, 0x0805, 0x0804, 0x0601, 0x0501, 0x0401).
inline constexpr std::string_view kSignatureSchemes =
    "ecdsa_secp384r1_sha384:ecdsa_secp256r1_sha256:ecdsa_secp521r1_sha512:ed25519:rsa_pss_rsae_sha512:"
    "rsa_pss_rsae_sha384:rsa_pss_rsae_sha256:rsa_pkcs1_sha512:rsa_pkcs1_sha384:rsa_pkcs1_sha256";

// A TLS client context in library_context() with the connector's settings: TLS 1.3 then 1.2,
// kCipherSuites, kGroups, kSignatureSchemes, peer verification through verify_server_chain, no
// client certificate, an empty trust store. The library drops what its context lacks without a
// word, so the suites, groups and schemes are checked first; the error names what is missing
// ("the TLS crypto provider lacks the groups X25519MLKEM768").
std::expected<ssl_ctx_st*, std::string> make_client_context();

// The suites of kCipherSuites a TLS context does not offer, as "0xCCA8 (ECDHE-RSA-CHACHA20-POLY1305)",
// comma-separated; empty when it offers them all.
std::string missing_cipher_suites(ssl_ctx_st* ctx);

// For tests: contexts made from now on do not see the group (a NamedGroup code; 0 for none).
void withhold_group_for_testing(uint16_t group);

// The init function of the loadable form of the provider that the test peers load beside the
// system's default provider: it offers only what that one lacks (the X25519MLKEM768 key
// management, KEM and TLS group).
int module_provider_init(const ossl_core_handle_st* handle, const ossl_dispatch_st* in,
                         const ossl_dispatch_st** out, void** provctx);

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
// algorithm of the provider takes, "Cannot find certificate signature algorithm"; a signature
// the provider's own check refused for one of these reasons is reported with it, not as a
// signature failure. It takes the place of the context's verification callback.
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
