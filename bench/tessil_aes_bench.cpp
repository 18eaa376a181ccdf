// AES-128/256 CTR over 16 KiB and single-block encryption per implementation (called directly),
// CBC decryption, against the system libcrypto's EVP ciphers.
#include <memory>

#include "tessil/crypto/core/aes/internal.hpp"
#include "tessil_bench.hpp"

namespace {

using namespace tessil;

struct Impl {
  const char* name;
  int (*set_key)(const uint8_t*, unsigned, AES_KEY*);
  block128_f block;
  ctr128_f ctr;
};

// The key is expanded once, as `openssl speed` does: the rows time the bulk routine alone.
const uint8_t kKey[32] = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                          16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

tessil_bench::ByteFn ctr_fn(const Impl& impl, unsigned bits) {
  auto key = std::make_shared<AES_KEY>();
  impl.set_key(kKey, bits, key.get());
  return [impl, key](const uint8_t* in, size_t n) {
    static thread_local uint8_t out[16384];
    const uint8_t iv[16] = {};
    impl.ctr(in, out, n / 16, key.get(), iv);
    benchmark::DoNotOptimize(out);
  };
}

// Each implementation with a schedule of its own form (the closures share one type, so a static
// key inside would be expanded by the first implementation only).
tessil_bench::ByteFn block_fn(const Impl& impl) {
  auto key = std::make_shared<AES_KEY>();
  impl.set_key(kKey, 128, key.get());
  return [impl, key](const uint8_t* in, size_t) {
    uint8_t out[16];
    impl.block(in, out, key.get());
    benchmark::DoNotOptimize(out);
  };
}

}  // namespace

TESSIL_BENCH_REGISTER {
  const Impl impls[] = {
      {"aesni", [](const uint8_t* k, unsigned b, AES_KEY* a) { return aes_hw_set_encrypt_key(k, int(b), a); },
       aes_hw_encrypt, aes_hw_ctr32_encrypt_blocks},
      {"vpaes", [](const uint8_t* k, unsigned b, AES_KEY* a) { return vpaes_set_encrypt_key(k, int(b), a); },
       vpaes_encrypt, vpaes_ctr32_encrypt_blocks},
      {"bitsliced", aes_nohw_set_encrypt_key, aes_nohw_encrypt, aes_nohw_ctr32_encrypt_blocks},
  };
  for (const auto& impl : impls) {
    const std::string side = std::string("tessil-") + impl.name;
    tessil_bench::register_throughput("aes-128-ctr", side, ctr_fn(impl, 128), {1024, 16384});
    tessil_bench::register_throughput("aes-256-ctr", side, ctr_fn(impl, 256), {1024, 16384});
    tessil_bench::register_throughput("aes-128-block", side, block_fn(impl), {16});
  }
  tessil_bench::register_throughput(
      "aes-128-cbc-decrypt", tessil_bench::kTessil,
      [key = [] {
        auto k = std::make_shared<AES_KEY>();
        aes_hw_set_decrypt_key(kKey, 128, k.get());
        return k;
      }()](const uint8_t* in, size_t n) {
        static thread_local uint8_t out[16384];
        uint8_t iv[16] = {};
        aes_hw_cbc_encrypt(in, out, n, key.get(), iv, 0);
        benchmark::DoNotOptimize(out);
      },
      {1024, 16384});
  for (const char* bytes : {"16384", "1024"}) {
    const std::string b = bytes;
    tessil_bench::add_openssl_anchor("aes-128-ctr/tessil-aesni/" + b, "-evp aes-128-ctr -bytes " + b);
    tessil_bench::add_openssl_anchor("aes-256-ctr/tessil-aesni/" + b, "-evp aes-256-ctr -bytes " + b);
    tessil_bench::add_openssl_anchor("aes-128-cbc-decrypt/tessil/" + b, "-evp aes-128-cbc -decrypt -bytes " + b);
  }
}
