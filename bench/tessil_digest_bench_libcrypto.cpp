/*
 * Hashes, MACs and derives keys through libcrypto's EVP interface under the row names that
 * tessil_digest_bench.cpp uses for tessil. Small factories return closures over (input, length),
 * and the registration block at the end gives each a name and its sizes. Contexts are
 * function-local statics, one per thread, made on the first call and reused, so allocating them is
 * not part of the later calls. Digest and MAC closures therefore initialise their context again
 * before feeding it data.
 */
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <string>
#include <vector>

#include "tessil_bench.hpp"

namespace {

// These are the sizes of tessil_digest_bench.cpp, so that each figure has its counterpart.
const std::vector<size_t> kSizes = {64, 1024, 16384, 1 << 20};

tessil_bench::ByteFn evp_fn(const EVP_MD* md) {
  return [md](const uint8_t* in, size_t n) {
    // The static belongs to the lambda's code, not to one closure, so on a given thread the rows
    // for all digests share this context. EVP_DigestInit_ex with md switches it to the right
    // algorithm on each call.
    static thread_local EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned len;
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, in, n);
    EVP_DigestFinal_ex(ctx, out, &len);
    benchmark::DoNotOptimize(out);
  };
}

tessil_bench::ByteFn shake128_fn() {
  return [](const uint8_t* in, size_t n) {
    static thread_local EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    uint8_t out[32];
    EVP_DigestInit_ex(ctx, EVP_shake128(), nullptr);
    EVP_DigestUpdate(ctx, in, n);
    // An extendable-output function has no fixed digest size, so the XOF form of final is used,
    // which takes the wanted length.
    EVP_DigestFinalXOF(ctx, out, sizeof out);
    benchmark::DoNotOptimize(out);
  };
}

tessil_bench::ByteFn hmac_fn() {
  return [](const uint8_t* in, size_t n) {
    // The algorithm is fetched once for the process, as a fetch is a costly lookup, while the
    // context is made once per thread because it holds running state.
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    static thread_local EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    // A writable array, since the parameter constructor takes a non-const char pointer. The length
    // 0 passed with it means that the string's own length is used.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    uint8_t out[32];
    size_t len;
    // Passing the key here sets it anew for each message, which matches the one-shot HMAC on
    // tessil's side.
    EVP_MAC_init(ctx, in, 32, params);
    EVP_MAC_update(ctx, in, n);
    EVP_MAC_final(ctx, out, &len, sizeof out);
    benchmark::DoNotOptimize(out);
  };
}

tessil_bench::ByteFn hmac_digestsign_fn() {
  return [](const uint8_t* in, size_t n) {
    static EVP_PKEY* pkey = [] {
      const uint8_t key[32] = {7};
      return EVP_PKEY_new_raw_private_key(EVP_PKEY_HMAC, nullptr, key, sizeof key);
    }();
    static thread_local EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    uint8_t out[32];
    size_t len = sizeof out;
    // The reset drops the key context of the previous call, so that EVP_DigestSignInit starts from
    // an empty one.
    EVP_MD_CTX_reset(ctx);
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, pkey);
    EVP_DigestSign(ctx, out, &len, in, n);
    benchmark::DoNotOptimize(out);
  };
}

// A KDF derivation of `n` output bytes; `setup` fills the parameters from the input.
tessil_bench::ByteFn kdf_fn(const char* name, const char* digest, bool prf) {
  return [name, digest, prf](const uint8_t* in, size_t n) {
    // Both contexts are created on a thread's first call, and prf alone decides which one is used.
    static thread_local EVP_KDF_CTX* hkdf = EVP_KDF_CTX_new(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    static thread_local EVP_KDF_CTX* tls = EVP_KDF_CTX_new(EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr));
    EVP_KDF_CTX* ctx = prf ? tls : hkdf;
    (void)name;
    // The PRK is as long as the digest: 48 bytes for SHA-384, otherwise 32.
    const size_t key_len = std::string(digest) == "SHA384" ? 48 : 32;
    // The parameter list keeps a pointer to mode, so it must stay alive until EVP_KDF_derive
    // returns.
    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    std::vector<OSSL_PARAM> params;
    params.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(digest), 0));
    if (prf) {
      params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<uint8_t*>(in), 48));
      // The 45 bytes stand for tessil's 13-byte label and 32-byte seed together, as this KDF takes
      // both as one seed.
      params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, const_cast<uint8_t*>(in), 45));
    } else {
      params.push_back(OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode));
      params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(in), key_len));
      params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(in + key_len), 16));
    }
    // The list has no count, so libcrypto reads it up to this end marker.
    params.push_back(OSSL_PARAM_construct_end());
    uint8_t out[64];
    EVP_KDF_derive(ctx, out, n, params.data());
    benchmark::DoNotOptimize(out);
  };
}

}  // namespace

TESSIL_BENCH_REGISTER {
  using tessil_bench::kLibcrypto;
  tessil_bench::register_throughput("sha1", kLibcrypto, evp_fn(EVP_sha1()), kSizes);
  tessil_bench::register_throughput("sha256", kLibcrypto, evp_fn(EVP_sha256()), kSizes);
  tessil_bench::register_throughput("sha384", kLibcrypto, evp_fn(EVP_sha384()), kSizes);
  tessil_bench::register_throughput("sha512", kLibcrypto, evp_fn(EVP_sha512()), kSizes);
  tessil_bench::register_throughput("md5", kLibcrypto, evp_fn(EVP_md5()), kSizes);
  tessil_bench::register_throughput("sha3-256", kLibcrypto, evp_fn(EVP_sha3_256()), kSizes);
  tessil_bench::register_throughput("shake128", kLibcrypto, shake128_fn(), kSizes);
  tessil_bench::register_throughput("hmac-sha256", kLibcrypto, hmac_fn(), {32, 1024});
  tessil_bench::register_throughput("hmac-sha256-digestsign", kLibcrypto, hmac_digestsign_fn(), {32});
  tessil_bench::register_throughput("hkdf-expand-sha256", kLibcrypto, kdf_fn("HKDF", "SHA256", false), {32});
  tessil_bench::register_throughput("hkdf-expand-sha384", kLibcrypto, kdf_fn("HKDF", "SHA384", false), {48});
  tessil_bench::register_throughput("tls-prf-sha256", kLibcrypto, kdf_fn("TLS1-PRF", "SHA256", true), {48});
}
