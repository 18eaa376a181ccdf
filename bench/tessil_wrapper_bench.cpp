// The wrapper layer's cost: AEAD seal and open through the wrapper keys against the library's
// EVP_AEAD_CTX_seal and _open called directly, a digest Context update against
// EVP_DigestUpdate, and a full X25519MLKEM768 client exchange against the library calls it
// makes. The ratio tables show wrapper / direct throughput and time per operation. Against
// libcrypto (tessil_wrapper_bench_libcrypto.cpp): one X25519 exchange through the group object,
// and signature verification from key bytes as a certificate check does it.
#include <vector>

#include "tessil/crypto/core/cipher/aead.hpp"
#include "tessil/crypto/core/digest/digest.hpp"
#include "tessil/crypto/core/evp/evp.hpp"
#include "tessil/crypto/core/kem/kem.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil_bench.hpp"
#include "tessil_wrapper_bench.hpp"
#include "tessil_wrapper/aead.hpp"
#include "tessil_wrapper/agreement.hpp"
#include "tessil_wrapper/digest.hpp"
#include "tessil_wrapper/ec.hpp"
#include "tessil_wrapper/ed25519.hpp"
#include "tessil_wrapper/groups.hpp"
#include "tessil_wrapper/kem.hpp"
#include "tessil_wrapper/rsa.hpp"
#include "tessil_wrapper/signature.hpp"

namespace {

using namespace tessil;
namespace aead = tessil_wrapper::aead;

constexpr const char* kWrapper = "tessil-wrapper";
constexpr const char* kDirect = "direct";

// One fixed nonce serves every call, which suits repeated timing of throwaway data only. Both
// AEADs lose their guarantees when a nonce repeats under one key with different messages.
const std::array<uint8_t, 12> kNonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
// Thirteen bytes of associated data: three are given and the other ten are zero.
const uint8_t kAad[13] = {0x17, 3, 3};

// Builds both keys on the first call and hands out references to them, so later calls in a timed
// run pay for little more than the lookup.
const aead::LessSafeKey& wrapper_key(const aead::Algorithm& a) {
  static const std::vector<uint8_t> key(32, 0x42);
  static const aead::LessSafeKey gcm(
      aead::UnboundKey::create(aead::AES_256_GCM, key).value());
  static const aead::LessSafeKey chacha(
      aead::UnboundKey::create(aead::CHACHA20_POLY1305, key).value());
  // The choice compares addresses, not contents. Callers must pass the library's own AES_256_GCM
  // object, since a copy of it, or any other algorithm, would select the ChaCha20-Poly1305 key.
  return &a == &aead::AES_256_GCM ? gcm : chacha;
}

const EVP_AEAD_CTX* direct_ctx(const EVP_AEAD* a) {
  static const uint8_t key[32] = {0x42};
  static EVP_AEAD_CTX gcm, chacha;
  // The comma expression runs both initialisations inside the initialiser of one static, so they
  // happen once, before either context is returned, even if several threads arrive together. The
  // 16 is the tag length that the buffer sizes below rely on.
  static const bool ready = (EVP_AEAD_CTX_init(&gcm, EVP_aead_aes_256_gcm(), key, 32, 16, nullptr),
                             EVP_AEAD_CTX_init(&chacha, EVP_aead_chacha20_poly1305(), key, 32, 16,
                                               nullptr),
                             true);
  (void)ready;
  return a == EVP_aead_aes_256_gcm() ? &gcm : &chacha;
}

// A sealed message of `n` plaintext bytes, for the open runs.
std::vector<uint8_t> sealed_of(const EVP_AEAD* a, const uint8_t* in, size_t n) {
  // Sealing adds a 16-byte tag to the ciphertext, so 1350 plaintext bytes become 1366.
  std::vector<uint8_t> out(n + 16);
  size_t len = 0;
  EVP_AEAD_CTX_seal(direct_ctx(a), out.data(), &len, out.size(), kNonce.data(), 12, in, n, kAad,
                    sizeof kAad);
  return out;
}

// Registers seal and open for one cipher, each through the wrapper and directly, at two message
// sizes. The lambdas keep `wrapped` by reference and run later, so it must name an object that
// outlives registration.
void register_aead(const char* name, const aead::Algorithm& wrapped, const EVP_AEAD* direct) {
  const std::vector<size_t> sizes = {1350, 16384};
  tessil_bench::register_throughput(
      std::string("seal-") + name, kWrapper,
      [&wrapped](const uint8_t* in, size_t n) {
        static thread_local std::vector<uint8_t> buf;
        // assign sets the length back to n, so tags appended by earlier calls do not pile up, and
        // the buffer's capacity is reused. This copy is part of the timed work on both sides.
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
        // Room for the tag has to exist before the call, because the direct function writes
        // through a raw pointer and cannot grow the vector. Input and output are the same address,
        // so the sealing is done in place.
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
        // Opening overwrites buf with plaintext, so each call needs a new copy of the sealed
        // message.
        buf = sealed;
        size_t len = 0;
        // The input is n + 16 bytes and the output limit is n: 1366 bytes in and at most 1350 out
        // for the smaller size.
        EVP_AEAD_CTX_open(direct_ctx(direct), buf.data(), &len, n, kNonce.data(), 12, buf.data(),
                          buf.size(), kAad, sizeof kAad);
        benchmark::DoNotOptimize(len);
      },
      sizes);
}

namespace groups = tessil_wrapper::groups;

// The server's X25519 public key the exchanges complete against.
const std::vector<uint8_t>& x25519_server_share() {
  // Made once, on first use. Only the public half is copied out, and the private key goes away
  // with the lambda, as these runs play only the client's part.
  static const std::vector<uint8_t> share = [] {
    auto key = tessil_wrapper::agreement::PrivateKey::generate(tessil_wrapper::agreement::X25519);
    auto pub = key->compute_public_key();
    return std::vector<uint8_t>(pub->as_ref().begin(), pub->as_ref().end());
  }();
  return share;
}

// A server's X25519MLKEM768 share: a ciphertext to one client's ML-KEM key (other clients
// decapsulate it to another secret, at the same cost), then the X25519 key.
const std::vector<uint8_t>& hybrid_server_share() {
  static const std::vector<uint8_t> share = [] {
    auto client = groups::X25519MLKEM768().start();
    // The first 1184 bytes of the client's 1216-byte share are its ML-KEM key; the remaining 32
    // are for X25519.
    auto ek = tessil_wrapper::kem::EncapsulationKey::new_(
        tessil_wrapper::kem::ML_KEM_768, (*client)->pub_key().first(1184));
    auto encapsulated = ek->encapsulate();
    std::vector<uint8_t> out(encapsulated->first.as_ref().begin(),
                             encapsulated->first.as_ref().end());
    // The order matters: 1088 bytes of ciphertext and then 32 of X25519 key, 1120 in all. The
    // direct run below finds the X25519 key at offset 1088.
    out.insert(out.end(), x25519_server_share().begin(), x25519_server_share().end());
    return out;
  }();
  return share;
}

void register_key_exchange() {
  tessil_bench::register_operation("x25519-exchange", kWrapper, "32", [] {
    auto exchange = groups::X25519().start();
    // complete is called on an rvalue and uses the exchange up, so each timed call has to start a
    // new one and therefore includes key generation.
    auto secret = std::move(**exchange).complete(x25519_server_share());
    benchmark::DoNotOptimize(secret);
  });
  tessil_bench::register_operation("x25519mlkem768-client", kWrapper, "1216", [] {
    auto exchange = groups::X25519MLKEM768().start();
    benchmark::DoNotOptimize((*exchange)->pub_key().data());
    auto secret = std::move(**exchange).complete(hybrid_server_share());
    benchmark::DoNotOptimize(secret);
  });
  // The library calls the hybrid exchange makes, without the wrapper's objects around them.
  tessil_bench::register_operation("x25519mlkem768-client", kDirect, "1216", [] {
    const std::vector<uint8_t>& server = hybrid_server_share();
    // The two secrets share one 64-byte buffer, ML-KEM in the first half and X25519 in the second.
    uint8_t x25519_pub[32], kem_pub[1184], secret[64];
    size_t len = 0;
    EVP_PKEY* x25519 = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &x25519);
    EVP_PKEY_CTX_free(ctx);
    // len carries the buffer's capacity in and the written length out, so it is set again before
    // each call that uses it.
    len = sizeof x25519_pub;
    EVP_PKEY_get_raw_public_key(x25519, x25519_pub, &len);
    EVP_PKEY* kem = nullptr;
    ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_KEM, nullptr);
    EVP_PKEY_keygen_init(ctx);
    // The generic KEM key type does not fix a parameter set, so one has to be chosen between
    // keygen_init and keygen.
    EVP_PKEY_CTX_kem_set_params(ctx, 989);
    EVP_PKEY_keygen(ctx, &kem);
    EVP_PKEY_CTX_free(ctx);
    len = sizeof kem_pub;
    EVP_PKEY_get_raw_public_key(kem, kem_pub, &len);
    benchmark::DoNotOptimize(kem_pub);
    // The peer key is rebuilt from raw bytes on each run, since a client receives it in that form.
    EVP_PKEY* peer =
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, server.data() + 1088, 32);
    ctx = EVP_PKEY_CTX_new(x25519, nullptr);
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, peer);
    len = 32;
    EVP_PKEY_derive(ctx, secret + 32, &len);
    EVP_PKEY_CTX_free(ctx);
    ctx = EVP_PKEY_CTX_new(kem, nullptr);
    len = 32;
    // The ciphertext was made for a different key, yet this still does the full work: ML-KEM
    // answers a mismatched ciphertext of the right length with a pseudorandom secret instead of an
    // error.
    EVP_PKEY_decapsulate(ctx, secret, &len, server.data(), 1088);
    EVP_PKEY_CTX_free(ctx);
    benchmark::DoNotOptimize(secret);
    // Wiping the secrets is part of the timed work. The contexts have each been freed after use,
    // which leaves just the three keys to release.
    TESSIL_cleanse(secret, sizeof secret);
    EVP_PKEY_free(peer);
    EVP_PKEY_free(kem);
    EVP_PKEY_free(x25519);
  });
}

// Verification from the key's bytes, parse included, as a certificate check pays it.
void register_verification() {
  static const std::vector<uint8_t> pkcs8 = {
      0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04,
      0x20, 0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a, 0xf4, 0x92, 0xec,
      0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32, 0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c,
      0xae, 0x7f, 0x60};
  // These locals are static because the lambdas below use them without capturing them, long after
  // this function has returned. Their order counts too: the pair comes from pkcs8, and both the
  // signature and the encoded key come from the pair.
  static const auto pair = tessil_wrapper::signature::Ed25519KeyPair::from_pkcs8(pkcs8);
  static const std::vector<uint8_t> msg(64, 0);
  static const std::vector<uint8_t> sig = *pair->sign(msg);
  // A fixed 12-byte prefix followed by the 32-byte public key gives a 44-byte encoded key.
  static const std::vector<uint8_t> spki = [] {
    std::vector<uint8_t> out = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b,
                                0x65, 0x70, 0x03, 0x21, 0x00};
    out.insert(out.end(), pair->public_key().begin(), pair->public_key().end());
    return out;
  }();
  // The key goes in as encoded bytes on each call, and no parsed key object is kept between calls
  // here.
  tessil_bench::register_operation("rsa2048-pkcs1-sha256-verify-spki", kWrapper, "2048", [] {
    const auto& f = wrapper_bench::rsa2048_fixture();
    benchmark::DoNotOptimize(
        tessil_wrapper::signature::RSA_PKCS1_2048_8192_SHA256.verify_sig(f.spki, f.msg, f.sig));
  });
  tessil_bench::register_operation("p256-sha256-verify-spki", kWrapper, "256", [] {
    const auto& f = wrapper_bench::p256_fixture();
    benchmark::DoNotOptimize(
        tessil_wrapper::signature::ECDSA_P256_SHA256_ASN1.verify_sig(f.spki, f.msg, f.sig));
  });
  tessil_bench::register_operation("ed25519-verify-spki", kWrapper, "64", [] {
    benchmark::DoNotOptimize(tessil_wrapper::signature::ED25519.verify_sig(spki, msg, sig));
  });
}

// The strings given as ratio sides are the same constants the runs are registered under. The
// ciphers are passed as the library's own objects, which wrapper_key's address comparison depends
// on.
TESSIL_BENCH_REGISTER {
  tessil_bench::set_ratio_sides(kWrapper, kDirect);
  tessil_bench::add_ratio_sides(kWrapper, tessil_bench::kLibcrypto);
  tessil_bench::add_openssl_speed("ecdhx25519");
  tessil_bench::add_openssl_speed("ed25519");
  tessil_bench::add_openssl_speed("ecdsap256");
  tessil_bench::add_openssl_speed("rsa2048");
  register_key_exchange();
  register_verification();
  register_aead("aes-256-gcm", aead::AES_256_GCM, EVP_aead_aes_256_gcm());
  register_aead("chacha20-poly1305", aead::CHACHA20_POLY1305, EVP_aead_chacha20_poly1305());
  // One long-running hash fed 16 KiB at a time.
  tessil_bench::register_throughput(
      "sha256-update", kWrapper,
      [](const uint8_t* in, size_t n) {
        // The context lives as long as its thread and is never finished, so the runs measure
        // updates without the cost of setup or final padding.
        static thread_local tessil_wrapper::digest::Context ctx(tessil_wrapper::digest::SHA256);
        ctx.update({in, n});
      },
      {16384});
  tessil_bench::register_throughput(
      "sha256-update", kDirect,
      [](const uint8_t* in, size_t n) {
        static thread_local EVP_MD_CTX ctx;
        // The context must be initialised before a digest is attached to it. Doing both in a
        // thread_local initialiser makes that happen once per thread, and later calls go on
        // feeding the same hash, as on the wrapper side.
        static thread_local bool ready = (EVP_MD_CTX_init(&ctx), EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr), true);
        (void)ready;
        EVP_DigestUpdate(&ctx, in, n);
      },
      {16384});
}

}  // namespace
