// The wrapper layer's cost: AEAD seal and open through the wrapper keys against the library's
// EVP_AEAD_CTX_seal and _open called directly, and a digest Context update against
// EVP_DigestUpdate. The ratio table shows wrapper / direct throughput.
#include <vector>

#include "tessil/crypto/core/cipher/aead.hpp"
#include "tessil/crypto/core/digest/digest.hpp"
#include "tessil_bench.hpp"
#include "tessil_wrapper/aead.hpp"
#include "tessil_wrapper/digest.hpp"

namespace {

using namespace tessil;
namespace aead = tessil_wrapper::aead;

constexpr const char* kWrapper = "tessil-wrapper";
constexpr const char* kDirect = "direct";

const std::array<uint8_t, 12> kNonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const uint8_t kAad[13] = {0x17, 3, 3};

const aead::LessSafeKey& wrapper_key(const aead::Algorithm& a) {
  static const std::vector<uint8_t> key(32, 0x42);
  static const aead::LessSafeKey gcm(
      aead::UnboundKey::create(aead::AES_256_GCM, key).value());
  static const aead::LessSafeKey chacha(
      aead::UnboundKey::create(aead::CHACHA20_POLY1305, key).value());
  return &a == &aead::AES_256_GCM ? gcm : chacha;
}

const EVP_AEAD_CTX* direct_ctx(const EVP_AEAD* a) {
  static const uint8_t key[32] = {0x42};
  static EVP_AEAD_CTX gcm, chacha;
  static const bool ready = (EVP_AEAD_CTX_init(&gcm, EVP_aead_aes_256_gcm(), key, 32, 16, nullptr),
                             EVP_AEAD_CTX_init(&chacha, EVP_aead_chacha20_poly1305(), key, 32, 16,
                                               nullptr),
                             true);
  (void)ready;
  return a == EVP_aead_aes_256_gcm() ? &gcm : &chacha;
}

// A sealed message of `n` plaintext bytes, for the open runs.
std::vector<uint8_t> sealed_of(const EVP_AEAD* a, const uint8_t* in, size_t n) {
  std::vector<uint8_t> out(n + 16);
  size_t len = 0;
  EVP_AEAD_CTX_seal(direct_ctx(a), out.data(), &len, out.size(), kNonce.data(), 12, in, n, kAad,
                    sizeof kAad);
  return out;
}

void register_aead(const char* name, const aead::Algorithm& wrapped, const EVP_AEAD* direct) {
  const std::vector<size_t> sizes = {1350, 16384};
  tessil_bench::register_throughput(
      std::string("seal-") + name, kWrapper,
      [&wrapped](const uint8_t* in, size_t n) {
        static thread_local std::vector<uint8_t> buf;
        buf.assign(in, in + n);
        auto used = wrapper_key(wrapped).seal_in_place_append_tag(
            aead::Nonce::assume_unique_for_key(kNonce), kAad, buf);
        benchmark::DoNotOptimize(used);
      },
      sizes);
  tessil_bench::register_throughput(
      std::string("seal-") + name, kDirect,
      [direct](const uint8_t* in, size_t n) {
        static thread_local std::vector<uint8_t> buf;
        buf.assign(in, in + n);
        buf.resize(n + 16);
        size_t len = 0;
        EVP_AEAD_CTX_seal(direct_ctx(direct), buf.data(), &len, n + 16, kNonce.data(), 12,
                          buf.data(), n, kAad, sizeof kAad);
        benchmark::DoNotOptimize(len);
      },
      sizes);
  tessil_bench::register_throughput(
      std::string("open-") + name, kWrapper,
      [&wrapped, direct](const uint8_t* in, size_t n) {
        static thread_local std::vector<uint8_t> sealed, buf;
        if (sealed.size() != n + 16) sealed = sealed_of(direct, in, n);
        buf = sealed;
        auto opened = wrapper_key(wrapped).open_within(aead::Nonce::assume_unique_for_key(kNonce),
                                                       kAad, buf);
        benchmark::DoNotOptimize(opened);
      },
      sizes);
  tessil_bench::register_throughput(
      std::string("open-") + name, kDirect,
      [direct](const uint8_t* in, size_t n) {
        static thread_local std::vector<uint8_t> sealed, buf;
        if (sealed.size() != n + 16) sealed = sealed_of(direct, in, n);
        buf = sealed;
        size_t len = 0;
        EVP_AEAD_CTX_open(direct_ctx(direct), buf.data(), &len, n, kNonce.data(), 12, buf.data(),
                          buf.size(), kAad, sizeof kAad);
        benchmark::DoNotOptimize(len);
      },
      sizes);
}

TESSIL_BENCH_REGISTER {
  tessil_bench::set_ratio_sides(kWrapper, kDirect);
  register_aead("aes-256-gcm", aead::AES_256_GCM, EVP_aead_aes_256_gcm());
  register_aead("chacha20-poly1305", aead::CHACHA20_POLY1305, EVP_aead_chacha20_poly1305());
  // One long-running hash fed 16 KiB at a time.
  tessil_bench::register_throughput(
      "sha256-update", kWrapper,
      [](const uint8_t* in, size_t n) {
        static thread_local tessil_wrapper::digest::Context ctx(tessil_wrapper::digest::SHA256);
        ctx.update({in, n});
      },
      {16384});
  tessil_bench::register_throughput(
      "sha256-update", kDirect,
      [](const uint8_t* in, size_t n) {
        static thread_local EVP_MD_CTX ctx;
        static thread_local bool ready = (EVP_MD_CTX_init(&ctx), EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr), true);
        (void)ready;
        EVP_DigestUpdate(&ctx, in, n);
      },
      {16384});
}

}  // namespace
