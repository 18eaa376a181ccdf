// Finite-field Diffie-Hellman and DSA: the ffdhe2048 shared secret (private exponents of 225
// bits, as libcrypto draws them for the named group, and of the full (p - 1)/2 range tessil
// draws without a length), DSA-2048 (q of 256 bits) signing and verification of a SHA-256
// digest. libcrypto's side is tessil_dh_bench_libcrypto.cpp on the same keys; the `openssl
// speed` lines for ffdh2048 and dsa2048 follow the ratio table.
#include <cstdint>
#include <string>
#include <vector>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/dh/dh.hpp"
#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/dsa/dsa.hpp"
#include "tessil_bench.hpp"
#include "tessil_dh_bench_keys.hpp"

namespace {

using namespace tessil;

std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

DH* ffdhe2048_key(uint32_t priv_length) {
  const std::vector<uint8_t> der = from_hex(tessil_dh_bench::kFfdhe2048Params);
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  DH* dh = DH_parse_parameters(&cbs);
  dh->priv_length = priv_length;
  DH_generate_key(dh);
  return dh;
}

TESSIL_BENCH_REGISTER {
  for (uint32_t priv_length : {225u, 0u}) {
    DH* own = ffdhe2048_key(priv_length);
    DH* peer = ffdhe2048_key(priv_length);
    auto* out = new std::vector<uint8_t>(256);
    tessil_bench::register_operation("dh_derive", tessil_bench::kTessil,
                                     priv_length == 0 ? "ffdhe2048-x2047" : "ffdhe2048-x225",
                                     [=] { DH_compute_key_padded(out->data(), peer->pub_key, own); });
  }

  const std::vector<uint8_t> der = from_hex(tessil_dh_bench::kDsa2048Pkcs8);
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  EVP_PKEY* pkey = EVP_parse_private_key(&cbs);
  const DSA* dsa = pkey->pkey.dsa;
  static uint8_t digest[32] = {1, 2, 3};
  DSA_SIG* sig = DSA_do_sign(digest, sizeof digest, dsa);
  tessil_bench::register_operation("dsa_sign", tessil_bench::kTessil, "2048-256",
                                   [=] { DSA_SIG_free(DSA_do_sign(digest, sizeof digest, dsa)); });
  tessil_bench::register_operation("dsa_verify", tessil_bench::kTessil, "2048-256", [=] {
    benchmark::DoNotOptimize(DSA_do_verify(digest, sizeof digest, sig, dsa));
  });
  tessil_bench::add_openssl_speed("ffdh2048");
  tessil_bench::add_openssl_speed("dsa2048");
}

}  // namespace
