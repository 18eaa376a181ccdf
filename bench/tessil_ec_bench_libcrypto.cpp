// libcrypto's side of tessil_ec_bench: X25519 derive and key generation, Ed25519 signing and
// verification through EVP, the P-256 point doubling and addition of EC_POINT, EC_POINT_mul on
// the NIST curves, and their ECDSA and ECDH through EVP.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tessil_bench.hpp"

namespace {

// The operations run after this block has returned, so the keys, buffers and points they use are
// static, which also lets the lambdas go without captures. One signature is made up front to give
// the verification row valid input.
TESSIL_BENCH_REGISTER {
  static EVP_PKEY* a = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  static EVP_PKEY* b = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  static EVP_PKEY* ed = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  static std::array<unsigned char, 64> msg{}, sig{};
  static size_t sig_len = sig.size();
  {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, ed);
    EVP_DigestSign(ctx, sig.data(), &sig_len, msg.data(), msg.size());
    EVP_MD_CTX_free(ctx);
  }
  tessil_bench::register_operation("x25519_derive", tessil_bench::kLibcrypto, "32", [] {
    // Creating and freeing the context is part of the timed work, as in the "tessil-evp" row of
    // x25519_derive. The peer can be set only after EVP_PKEY_derive_init.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(a, nullptr);
    unsigned char out[32];
    size_t len = sizeof out;
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, b);
    EVP_PKEY_derive(ctx, out, &len);
    EVP_PKEY_CTX_free(ctx);
  });
  tessil_bench::register_operation("x25519_keygen", tessil_bench::kLibcrypto, "32", [] {
    // Q_keygen returns a new key that the caller owns, so the row includes freeing it.
    EVP_PKEY_free(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  });
  tessil_bench::register_operation("ed25519_sign", tessil_bench::kLibcrypto, "64", [] {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = sig.size();
    // The digest is null because Ed25519 does its own hashing and takes the whole message in one
    // call.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, ed);
    // This writes into the buffer that the verification row reads. Ed25519 is deterministic, so
    // the same key and message give the same bytes again and the stored signature stays valid.
    EVP_DigestSign(ctx, sig.data(), &len, msg.data(), msg.size());
    EVP_MD_CTX_free(ctx);
  });
  tessil_bench::register_operation("ed25519_verify", tessil_bench::kLibcrypto, "64", [] {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, ed);
    benchmark::DoNotOptimize(EVP_DigestVerify(ctx, sig.data(), sig_len, msg.data(), msg.size()));
    EVP_MD_CTX_free(ctx);
  });

  // Points of the curve with Z != 1 (a doubling leaves Jacobian coordinates), so that no affine
  // shortcut applies.
  static EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  static BN_CTX* ctx = BN_CTX_new();
  static EC_POINT* pa = EC_POINT_new(group);
  static EC_POINT* pb = EC_POINT_new(group);
  static EC_POINT* pr = EC_POINT_new(group);
  EC_POINT_dbl(group, pa, EC_GROUP_get0_generator(group), ctx);
  EC_POINT_dbl(group, pb, pa, ctx);
  EC_POINT_add(group, pb, pb, EC_GROUP_get0_generator(group), ctx);
  tessil_bench::register_operation("p256_point_double", tessil_bench::kLibcrypto, "96",
                                   [] { EC_POINT_dbl(group, pr, pa, ctx); });
  tessil_bench::register_operation("p256_point_add", tessil_bench::kLibcrypto, "96",
                                   [] { EC_POINT_add(group, pr, pa, pb, ctx); });
}

// The multiplications of tessil's side on the same scalars and point.
void register_curve_multiplications(const std::string& name, int nid) {
  // Lives on the heap and is not freed, since the registered closures keep the pointer. The
  // members r and x are scratch that the operations overwrite, while group, a, b and q stay fixed
  // after setup.
  struct Inputs {
    EC_GROUP* group;
    BN_CTX* ctx;
    BIGNUM *a, *b, *x, *y;
    EC_POINT *q, *r;
  };
  EC_GROUP* group = EC_GROUP_new_by_curve_name(nid);
  auto* in = new Inputs{group, BN_CTX_new(), nullptr, nullptr, BN_new(), BN_new(),
                        EC_POINT_new(group), EC_POINT_new(group)};
  // The scalars are as long as the group order: 28 bytes for P-224, 32 for P-256, 66 for P-521.
  // The tessil side derives its length the same way, and so gets the same scalars.
  const size_t len = static_cast<size_t>(BN_num_bytes(EC_GROUP_get0_order(group)));
  const std::vector<uint8_t> a = tessil_bench::ec_bench_scalar(len, 0);
  const std::vector<uint8_t> b = tessil_bench::ec_bench_scalar(len, 1);
  // The null last argument makes BN_bin2bn allocate the number, which is why the initialiser
  // leaves a and b null.
  in->a = BN_bin2bn(a.data(), static_cast<int>(a.size()), nullptr);
  in->b = BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr);
  // EC_POINT_mul computes n G + m Q and leaves out a term whose arguments are null. Here that
  // gives q = b G, a point sure to be on the curve.
  EC_POINT_mul(group, in->q, in->b, nullptr, nullptr, in->ctx);
  const std::string bits = std::to_string(EC_GROUP_get_degree(group));
  tessil_bench::register_operation(name + "_mul", tessil_bench::kLibcrypto, bits, [in] {
    // With n null only the variable-point term a q is left.
    EC_POINT_mul(in->group, in->r, nullptr, in->q, in->a, in->ctx);
    // Reading the affine x includes the field inversion that leaves projective coordinates. The y
    // output is null because key agreement needs x alone.
    EC_POINT_get_affine_coordinates(in->group, in->r, in->x, nullptr, in->ctx);
  });
  tessil_bench::register_operation(name + "_mul_base", tessil_bench::kLibcrypto, bits, [in] {
    EC_POINT_mul(in->group, in->r, in->a, nullptr, nullptr, in->ctx);
  });
  tessil_bench::register_operation(name + "_mul_public", tessil_bench::kLibcrypto, bits, [in] {
    // Both terms are present, a G + b q, the double multiplication of ECDSA verification.
    EC_POINT_mul(in->group, in->r, in->a, in->q, in->b, in->ctx);
  });
}

// ECDSA signing and verification of a 32-byte digest and ECDH through EVP, on keys made
// beforehand.
void register_curve_key_operations(const std::string& name, const char* curve, int bits) {
  struct Inputs {
    EVP_PKEY *own, *peer;
    unsigned char digest[32];
    // P-521 needs the most room: two integers of up to 68 bytes and a 3-byte header make 139.
    unsigned char sig[160];
    size_t sig_len;
  };
  // The 160 is the capacity of sig, which the signing call below replaces with the actual length.
  auto* in = new Inputs{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve),
                        EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve), {}, {}, 160};
  for (size_t i = 0; i < sizeof(in->digest); i++) {
    // The cast keeps the low byte, so i = 9 gives 266 and is stored as 10. The tessil side fills
    // its digest by the same formula.
    in->digest[i] = static_cast<unsigned char>(i * 29 + 5);
  }
  {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(in->own, nullptr);
    EVP_PKEY_sign_init(ctx);
    // Signed with own, the key the verification row also uses, so that row takes the path of a
    // valid signature.
    EVP_PKEY_sign(ctx, in->sig, &in->sig_len, in->digest, sizeof(in->digest));
    EVP_PKEY_CTX_free(ctx);
  }
  const std::string size = std::to_string(bits);
  tessil_bench::register_operation(name + "_ecdsa_sign", tessil_bench::kLibcrypto, size, [in] {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(in->own, nullptr);
    unsigned char sig[160];
    // A DER signature varies in length, so the capacity is set afresh for each call.
    size_t len = sizeof(sig);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_sign(ctx, sig, &len, in->digest, sizeof(in->digest));
    EVP_PKEY_CTX_free(ctx);
  });
  tessil_bench::register_operation(name + "_ecdsa_verify", tessil_bench::kLibcrypto, size, [in] {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(in->own, nullptr);
    EVP_PKEY_verify_init(ctx);
    benchmark::DoNotOptimize(
        EVP_PKEY_verify(ctx, in->sig, in->sig_len, in->digest, sizeof(in->digest)));
    EVP_PKEY_CTX_free(ctx);
  });
  tessil_bench::register_operation(name + "_ecdh", tessil_bench::kLibcrypto, size, [in] {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(in->own, nullptr);
    // The shared secret is the x coordinate, at most 66 bytes, reached by P-521.
    unsigned char out[66];
    size_t len = sizeof(out);
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, in->peer);
    EVP_PKEY_derive(ctx, out, &len);
    EVP_PKEY_CTX_free(ctx);
  });
}

// Each curve is named twice, by NID for the EC_POINT calls and by group name for EVP key
// generation. The bit size given here matches the curve's degree, which labels the multiplication
// rows.
TESSIL_BENCH_REGISTER {
  register_curve_multiplications("p256", NID_X9_62_prime256v1);
  register_curve_key_operations("p256", "P-256", 256);
  register_curve_multiplications("p384", NID_secp384r1);
  register_curve_key_operations("p384", "P-384", 384);
  register_curve_multiplications("p521", NID_secp521r1);
  register_curve_key_operations("p521", "P-521", 521);
  register_curve_multiplications("p224", NID_secp224r1);
  register_curve_key_operations("p224", "P-224", 224);
}

}  // namespace
