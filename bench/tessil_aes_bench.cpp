// AES-128/256 CTR over 16 KiB and single-block encryption per implementation (called directly),
// CBC decryption, against the system libcrypto's EVP ciphers.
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

tessil_bench::ByteFn ctr_fn(const Impl& impl, unsigned bits) {
  return [impl, bits](const uint8_t* in, size_t n) {
    static thread_local uint8_t out[16384];
    AES_KEY k;
    impl.set_key(in, bits, &k);
    const uint8_t iv[16] = {};
    impl.ctr(in, out, n / 16, &k, iv);
    benchmark::DoNotOptimize(out);
  };
}

tessil_bench::ByteFn block_fn(const Impl& impl) {
  return [impl](const uint8_t* in, size_t) {
    static thread_local AES_KEY k;
    static thread_local bool ready = (impl.set_key(in, 128, &k), true);
    (void)ready;
    uint8_t out[16];
    impl.block(in, out, &k);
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
      [](const uint8_t* in, size_t n) {
        static thread_local uint8_t out[16384];
        AES_KEY k;
        aes_hw_set_decrypt_key(in, 128, &k);
        uint8_t iv[16] = {};
        aes_hw_cbc_encrypt(in, out, n, &k, iv, 0);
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
