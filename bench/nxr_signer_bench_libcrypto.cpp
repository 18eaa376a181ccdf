// The anchor of nxr_signer_bench: the crypto of one signature through libcrypto's EVP.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <string>

void libcrypto_signature_crypto(const std::string& body, const std::string& creq, const std::string& sts) {
  static thread_local EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  for (const std::string* text : {&body, &creq}) {
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, text->data(), text->size());
    EVP_DigestFinal_ex(ctx, hash, &len);
    benchmark::DoNotOptimize(hash);
  }
  const std::string secret = "NXR4made+up/secret+key+of+the+tests";
  unsigned char k[32];
  unsigned char next[32];
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>("20150830"),
       8, k, &len);
  for (const char* part : {"us-east-1", "sayloom", "nxr4_request"}) {
    HMAC(EVP_sha256(), k, 32, reinterpret_cast<const unsigned char*>(part), std::char_traits<char>::length(part), next,
         &len);
    std::copy(next, next + 32, k);
  }
  HMAC(EVP_sha256(), k, 32, reinterpret_cast<const unsigned char*>(sts.data()), sts.size(), next, &len);
  benchmark::DoNotOptimize(next);
}
