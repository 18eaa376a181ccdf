// The raw RSA operations: the public operation and its refusals, raw signing, and the private
// transform (blinded, direct or through the CRT, its result checked) against python3's pow and
// the openssl command line, on every processor path, and under memcheck with secret inputs.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/rsa/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/bn_oracle.hpp"
#include "tessil/test/cpu.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/rsa_hooks.hpp"
#include "tessil/test/rsa_keys.hpp"
#include "tessil/test/secret.hpp"
#include "test_support/tempdir.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::Num;
using tessil_test::Rsa;
using tessil_test::RsaKeyHex;
namespace t = tessil_test;

using RsaOps = tessil_test::CleanErrorQueue;
using DispatchRsaOps = tessil_test::CleanErrorQueue;
using ConstantTimeRsaOps = tessil_test::CleanErrorQueue;


Bytes bn_bytes(const BIGNUM* bn, size_t len) {
  Bytes out(len);
  EXPECT_TRUE(BN_bn2bin_padded(out.data(), len, bn));
  return out;
}

Bytes hex_bytes(const std::string& hex, size_t len) {
  Num bn(t::bn_from_hex(hex));
  return bn_bytes(bn.get(), len);
}

// A random value below n, as RSA_size(n) bytes.
Bytes below_n(std::mt19937_64& rng, const RSA* rsa) {
  const size_t k = RSA_size(rsa);
  Num n(BN_dup(rsa->n));
  for (;;) {
    Bytes b = t::random_bytes(rng, k);
    Num v(BN_bin2bn(b.data(), b.size(), nullptr));
    if (BN_ucmp(v.get(), n.get()) < 0) return b;
  }
}

// The raw private operation through the default method, or an empty result with the error
// queue left for the caller.
Bytes sign_none(RSA* rsa, const Bytes& in) {
  const size_t k = RSA_size(rsa);
  Bytes out(k);
  size_t out_len = 0;
  if (!RSA_sign_raw(rsa, &out_len, out.data(), out.size(), in.data(), in.size(), RSA_NO_PADDING)) {
    return {};
  }
  EXPECT_EQ(out_len, k);
  return out;
}

Bytes verify_none(RSA* rsa, const Bytes& in) {
  Bytes out(RSA_size(rsa));
  size_t out_len = 0;
  if (!RSA_verify_raw(rsa, &out_len, out.data(), out.size(), in.data(), in.size(),
                      RSA_NO_PADDING)) {
    return {};
  }
  EXPECT_EQ(out_len, out.size());
  return out;
}

// The number b + d, as many bytes as b (the carry runs through every byte).
Bytes plus(const Bytes& b, BN_ULONG d) {
  Num bn(BN_bin2bn(b.data(), b.size(), nullptr));
  EXPECT_TRUE(BN_add_word(bn.get(), d));
  return bn_bytes(bn.get(), b.size());
}

// A 1024-bit modulus whose last byte is ff, from `openssl genpkey`: n + 2 carries into the
// byte above, where a fresh key's n rarely does (one key in 128).
constexpr char kModulusEndingInFf[] =
    "a736bc1abed9862357d005d9381936dfa9c1b1a9a3bbd1d7966cfb2a35104ced06a8a8b863adb5b8c8fb8e5e30091732"
    "dc082a1add1f4a8bf36cf0fef1db1ac021f2651d89a8218dd9fd651a732888477edcdfd03f728049c6b4f8a8b340f3b9"
    "51f807ca3a3c67f0bb421823d0382ead6276710ce8c529f4b7fcd5f18d4227ff";

std::string value_of(const Bytes& b) {
  Num bn(BN_bin2bn(b.data(), b.size(), nullptr));
  return t::value_hex(bn.get());
}

// The public operation's refusals, in the order its checks run.
TEST_F(RsaOps, PublicOperationRefusals) {
  const RsaKeyHex k = t::openssl_rsa_key(1024);
  Rsa rsa = t::make_rsa(k, t::kRsaPublic);
  Rsa full = t::make_rsa(k);
  const size_t size = RSA_size(rsa.get());
  const Bytes n = hex_bytes(k.n, size);
  RsaKeyHex ff_key;
  ff_key.n = kModulusEndingInFf;
  ff_key.e = "10001";
  Rsa ends_in_ff = t::make_rsa(ff_key, t::kRsaPublic);
  ASSERT_EQ(RSA_size(ends_in_ff.get()), size);
  const Bytes ff_n = hex_bytes(ff_key.n, size);
  Bytes small(size - 1, 0);
  small.back() = 5;
  const Bytes good = sign_none(full.get(), Bytes(size, 0x11));
  Bytes not_type1 = sign_none(full.get(), Bytes(size, 0x11));

  struct Row {
    const char* name;
    Bytes in;
    size_t max_out;
    int padding;
    std::vector<std::pair<int, int>> errors;
    RSA* key = nullptr;  // the fresh key when null
  };
  const Row rows[] = {
      {"one byte short, small value", small, size, RSA_NO_PADDING,
       {{ERR_LIB_RSA, RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN}}},
      {"longer than the key", Bytes(size + 1, 1), size + 1, RSA_NO_PADDING,
       {{ERR_LIB_RSA, RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN}}},
      {"equal to n", n, size, RSA_NO_PADDING, {{ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS}}},
      {"above n", plus(n, 2), size, RSA_NO_PADDING, {{ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS}}},
      {"above an n that ends in ff", plus(ff_n, 2), size, RSA_NO_PADDING,
       {{ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS}}, ends_in_ff.get()},
      {"all ones", Bytes(size, 0xff), size, RSA_NO_PADDING,
       {{ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS}}},
      {"output buffer too small", good, size - 1, RSA_NO_PADDING,
       {{ERR_LIB_RSA, RSA_R_OUTPUT_BUFFER_TOO_SMALL}}},
      {"unknown padding", good, size, RSA_PKCS1_OAEP_PADDING, {{ERR_LIB_RSA, RSA_R_UNKNOWN_PADDING_TYPE}}},
      {"PSS is not a raw padding", good, size, RSA_PKCS1_PSS_PADDING,
       {{ERR_LIB_RSA, RSA_R_UNKNOWN_PADDING_TYPE}}},
      {"no type 1 block", not_type1, size, RSA_PKCS1_PADDING,
       {{ERR_LIB_RSA, RSA_R_BLOCK_TYPE_IS_NOT_01}, {ERR_LIB_RSA, RSA_R_PADDING_CHECK_FAILED}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes out(row.max_out + 1, 0xaa);
    size_t out_len = 99;
    EXPECT_EQ(RSA_verify_raw(row.key != nullptr ? row.key : rsa.get(), &out_len, out.data(), row.max_out,
                             row.in.data(), row.in.size(), row.padding),
              0);
    EXPECT_TRUE(t::ErrorsAre(row.errors));
    ERR_clear_error();
  }

  // The key itself: n or e missing, a bad e, a modulus over the limit.
  struct KeyRow {
    const char* name;
    unsigned parts;
    std::string e;
    std::pair<int, int> error;
  };
  const KeyRow key_rows[] = {
      {"no e", t::kRsaN, "", {ERR_LIB_RSA, RSA_R_VALUE_MISSING}},
      {"no n", t::kRsaE, "", {ERR_LIB_RSA, RSA_R_VALUE_MISSING}},
      {"no e though flagged without one", t::kRsaN | t::kRsaD, "", {ERR_LIB_RSA, RSA_R_VALUE_MISSING}},
      {"even e", t::kRsaN, "10000", {ERR_LIB_RSA, RSA_R_BAD_E_VALUE}},
      {"e of 1", t::kRsaN, "1", {ERR_LIB_RSA, RSA_R_BAD_E_VALUE}},
  };
  for (const KeyRow& row : key_rows) {
    SCOPED_TRACE(row.name);
    Rsa key = t::make_rsa(k, row.parts);
    key->flags |= RSA_FLAG_NO_PUBLIC_EXPONENT;
    if (!row.e.empty()) key->e = t::bn_from_hex(row.e);
    Bytes out(size);
    size_t out_len = 0;
    EXPECT_EQ(RSA_verify_raw(key.get(), &out_len, out.data(), out.size(), good.data(),
                             good.size(), RSA_NO_PADDING),
              0);
    EXPECT_ERRORS(row.error);
  }

  // The accepted forms: no padding gives the whole block, type 1 its payload.
  EXPECT_EQ(verify_none(rsa.get(), good), Bytes(size, 0x11));
  const Bytes payload = {1, 2, 3};
  Bytes sig(size);
  size_t sig_len = 0;
  ASSERT_TRUE(RSA_sign_raw(full.get(), &sig_len, sig.data(), sig.size(), payload.data(),
                           payload.size(), RSA_PKCS1_PADDING));
  Bytes out(size);
  size_t out_len = 0;
  ASSERT_TRUE(RSA_verify_raw(rsa.get(), &out_len, out.data(), out.size(), sig.data(), sig.size(),
                             RSA_PKCS1_PADDING));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + out_len), payload);
}

TEST_F(RsaOps, RawSigningRefusals) {
  const RsaKeyHex k = t::openssl_rsa_key(1024);
  const size_t size = 128;
  struct Row {
    const char* name;
    unsigned parts;
    int flags;
    Bytes in;
    size_t max_out;
    int padding;
    std::vector<std::pair<int, int>> errors;
  };
  Bytes n = hex_bytes(k.n, size);
  const Row rows[] = {
      {"output buffer too small", t::kRsaAll, 0, Bytes(size, 0), size - 1, RSA_NO_PADDING,
       {{ERR_LIB_RSA, RSA_R_OUTPUT_BUFFER_TOO_SMALL}}},
      {"unknown padding", t::kRsaAll, 0, Bytes(20, 0), size, 7, {{ERR_LIB_RSA, RSA_R_UNKNOWN_PADDING_TYPE}}},
      {"OAEP is not a signing padding", t::kRsaAll, 0, Bytes(20, 0), size, RSA_PKCS1_OAEP_PADDING,
       {{ERR_LIB_RSA, RSA_R_UNKNOWN_PADDING_TYPE}}},
      {"no padding, short input", t::kRsaAll, 0, Bytes(size - 1, 0), size, RSA_NO_PADDING,
       {{ERR_LIB_RSA, RSA_R_DATA_TOO_SMALL}}},
      {"type 1, payload too long", t::kRsaAll, 0, Bytes(size - 10, 0), size, RSA_PKCS1_PADDING,
       {{ERR_LIB_RSA, RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY}}},
      {"input equal to n", t::kRsaAll, 0, n, size, RSA_NO_PADDING,
       {{ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS}}},
      {"no n", t::kRsaAll & ~t::kRsaN, 0, Bytes(size, 0), size, RSA_NO_PADDING,
       {{ERR_LIB_RSA, RSA_R_VALUE_MISSING}}},
      {"no d", t::kRsaPublic, 0, Bytes(size, 0), size, RSA_NO_PADDING,
       {{ERR_LIB_RSA, RSA_R_VALUE_MISSING}}},
      {"no e, blinding asked for", t::kRsaAll & ~t::kRsaE, 0, Bytes(size, 0), size,
       RSA_NO_PADDING, {{ERR_LIB_RSA, RSA_R_NO_PUBLIC_EXPONENT}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rsa rsa = t::make_rsa(k, row.parts);
    rsa->flags |= row.flags;
    Bytes out(size, 0xaa);
    size_t out_len = 99;
    EXPECT_EQ(RSA_sign_raw(rsa.get(), &out_len, out.data(), row.max_out, row.in.data(),
                           row.in.size(), row.padding),
              0);
    EXPECT_TRUE(t::ErrorsAre(row.errors));
    ERR_clear_error();
    EXPECT_EQ(out, Bytes(size, 0xaa)) << "nothing is written";
  }
}

// Every key size the system meets: signing through the CRT (blinded, checked), the direct path
// of a key holding only n, e and d, a stripped key without e, and the public operation, all
// against pow.
TEST_F(RsaOps, RawOperationsAgainstPython) {
  std::mt19937_64 rng(t::test_seed());
  const auto keys = t::openssl_rsa_keys({{1024, 65537}, {2048, 65537}, {3072, 65537},
                                         {4096, 65537}, {2048, 3}});
  for (const RsaKeyHex& k : keys) {
    Rsa crt = t::make_rsa(k);
    Rsa direct = t::make_rsa(k, t::kRsaPublic | t::kRsaD);
    Rsa stripped = t::make_rsa(k, t::kRsaN | t::kRsaD);
    stripped->flags |= RSA_FLAG_NO_PUBLIC_EXPONENT;
    const size_t size = RSA_size(crt.get());
    SCOPED_TRACE(std::to_string(BN_num_bits(crt->n)) + " bits, e " + k.e);
    std::vector<Bytes> inputs = {Bytes(size, 0), hex_bytes("1", size), hex_bytes("2", size)};
    Num n_minus_1(BN_dup(crt->n));
    ASSERT_TRUE(BN_sub_word(n_minus_1.get(), 1));
    inputs.push_back(bn_bytes(n_minus_1.get(), size));
    for (int i = 0; i < 4; i++) inputs.push_back(below_n(rng, crt.get()));

    t::BigIntOracle oracle;
    for (const Bytes& in : inputs) {
      oracle.ask("powmod", {value_of(in), k.d, k.n});
      oracle.ask("powmod", {value_of(in), k.e, k.n});
    }
    const auto answers = oracle.answers();
    for (size_t i = 0; i < inputs.size(); i++) {
      SCOPED_TRACE("input " + std::to_string(i));
      const Bytes sig = sign_none(crt.get(), inputs[i]);
      EXPECT_EQ(value_of(sig), answers[2 * i]);
      EXPECT_EQ(sign_none(direct.get(), inputs[i]), sig);
      EXPECT_EQ(sign_none(stripped.get(), inputs[i]), sig);
      EXPECT_EQ(verify_none(crt.get(), sig), inputs[i]);
      EXPECT_EQ(value_of(verify_none(crt.get(), inputs[i])), answers[2 * i + 1]);
    }
    EXPECT_EQ(ERR_peek_error(), 0u);
    // Inputs 0 and 1 are their own images.
    EXPECT_EQ(sign_none(crt.get(), inputs[0]), inputs[0]);
    EXPECT_EQ(sign_none(crt.get(), inputs[1]), inputs[1]);
    // Only the key with e and the primes built the per-prime values.
    EXPECT_NE(crt->mont_p, nullptr);
    EXPECT_EQ(direct->mont_p, nullptr);
    EXPECT_GT(crt->num_blindings, 0u);
    EXPECT_EQ(stripped->num_blindings, 0u) << "a key without e signs unblinded";
  }
}

// Without e: refused unless blinding is off or the key is a stripped one; with flag 0x08 even a
// full key signs without blinding. A key with the primes and CRT values but no e takes the
// direct path, since the CRT result could not be checked.
TEST_F(RsaOps, BlindingAndThePathFollowTheFlags) {
  const RsaKeyHex k = t::openssl_rsa_key(2048);
  Rsa reference = t::make_rsa(k);
  const Bytes in = hex_bytes("123456789abcdef", 256);
  const Bytes want = sign_none(reference.get(), in);
  ASSERT_FALSE(want.empty());

  struct Row {
    const char* name;
    unsigned parts;
    int flags;
    bool signs;
    bool blinded;
  };
  const Row rows[] = {
      {"no e, no flags", t::kRsaAll & ~t::kRsaE, 0, false, false},
      {"no e, no blinding", t::kRsaAll & ~t::kRsaE, RSA_FLAG_NO_BLINDING, true, false},
      {"no e, stripped", t::kRsaAll & ~t::kRsaE, RSA_FLAG_NO_PUBLIC_EXPONENT, true, false},
      {"full key, no blinding", t::kRsaAll, RSA_FLAG_NO_BLINDING, true, false},
      {"full key", t::kRsaAll, 0, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rsa rsa = t::make_rsa(k, row.parts);
    rsa->flags |= row.flags;
    const int renewals_before = t::rsa_blinding_renewals;
    const Bytes got = sign_none(rsa.get(), in);
    if (!row.signs) {
      EXPECT_TRUE(got.empty());
      EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_NO_PUBLIC_EXPONENT});
      continue;
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(rsa->num_blindings > 0, row.blinded);
    EXPECT_EQ(t::rsa_blinding_renewals > renewals_before, row.blinded);
    // Without e nothing per prime is built: the CRT path is not taken.
    EXPECT_EQ(rsa->mont_p != nullptr, rsa->e != nullptr);
  }
}

// A wrong CRT value gives a wrong result, which the check with e catches: nothing is released
// and the key stays usable for the public operation.
TEST_F(RsaOps, FaultyCrtValueIsCaughtByTheResultCheck) {
  const RsaKeyHex k = t::openssl_rsa_key(2048);
  for (BIGNUM* RSA::*field : {&RSA::dmp1, &RSA::dmq1, &RSA::iqmp}) {
    Rsa rsa = t::make_rsa(k);
    ASSERT_TRUE(BN_add_word(rsa.get()->*field, 2));
    const Bytes in = hex_bytes("abcdef", 256);
    Bytes out(256, 0xaa);
    size_t out_len = 99;
    EXPECT_EQ(RSA_sign_raw(rsa.get(), &out_len, out.data(), out.size(), in.data(), in.size(),
                           RSA_NO_PADDING),
              0);
    EXPECT_ERRORS({ERR_LIB_RSA, ERR_R_INTERNAL_ERROR});
    EXPECT_EQ(out, Bytes(256, 0xaa));
    // The blinding object went back to its slot.
    EXPECT_EQ(rsa->num_blindings, 1u);
    EXPECT_EQ(rsa->blindings_inuse[0], 0);
    EXPECT_FALSE(verify_none(rsa.get(), in).empty());
  }
}

// Every 32 uses the pair is renewed: 33 operations on a fresh key renew twice.
TEST_F(RsaOps, ThirtyThreeOperationsRenewTwice) {
  Rsa rsa = t::make_rsa(t::openssl_rsa_key(1024));
  const Bytes in = hex_bytes("42", 128);
  const int before = t::rsa_blinding_renewals;
  const Bytes first = sign_none(rsa.get(), in);
  for (int i = 1; i < 33; i++) EXPECT_EQ(sign_none(rsa.get(), in), first);
  EXPECT_EQ(t::rsa_blinding_renewals - before, 2);
  EXPECT_EQ(rsa->num_blindings, 1u);
}

// Sixteen threads start on one fresh key at once, signing and verifying: it is frozen once and
// every result is the same.
TEST_F(RsaOps, ConcurrentFirstUseFreezesOnce) {
  const RsaKeyHex k = t::openssl_rsa_key(2048);
  Rsa rsa = t::make_rsa(k);
  Rsa reference = t::make_rsa(k);
  const Bytes in = hex_bytes("5eed", 256);
  const Bytes want = sign_none(reference.get(), in);
  const int freezes_before = t::rsa_private_key_freezes;
  std::atomic<int> ready{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; i++) {
    threads.emplace_back([&, i] {
      ready++;
      while (ready < 16) {
      }
      for (int j = 0; j < 4; j++) {
        if (i % 4 == 3) {
          if (verify_none(rsa.get(), want) != in) wrong++;
        } else if (sign_none(rsa.get(), in) != want) {
          wrong++;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(t::rsa_private_key_freezes - freezes_before, 1);
  EXPECT_GE(rsa->num_blindings, 1u);
  EXPECT_LE(rsa->num_blindings, 16u);
  for (size_t i = 0; i < rsa->num_blindings; i++) EXPECT_EQ(rsa->blindings_inuse[i], 0);
}

// The openssl command line recovers our raw signatures and makes the same ones: with no padding
// (its raw private operation is `pkeyutl -decrypt` without padding; `-sign` takes only
// digest-sized input) and with the type 1 block.
TEST_F(RsaOps, OpensslAgreesOnRawOperations) {
  std::mt19937_64 rng(t::test_seed());
  for (int bits : {2048, 3072}) {
    const RsaKeyHex k = t::openssl_rsa_key(bits);
    Rsa rsa = t::make_rsa(k);
    test_support::TempDir dir;
    const auto key_path =
        dir.write("key.der", std::string(k.private_der.begin(), k.private_der.end()));
    const auto pkeyutl = [&](const char* op, t::Argv options = {}) {
      t::Argv args = {"pkeyutl", op, "-inkey", key_path.string(), "-keyform", "DER"};
      args.insert(args.end(), options.begin(), options.end());
      return args;
    };
    const t::Argv no_padding = {"-pkeyopt", "rsa_padding_mode:none"};
    const Bytes block = below_n(rng, rsa.get());
    const Bytes sig = sign_none(rsa.get(), block);
    EXPECT_EQ(t::openssl_cli(pkeyutl("-verifyrecover", no_padding), sig), block);
    EXPECT_EQ(t::openssl_cli(pkeyutl("-decrypt", no_padding), block), sig);

    const Bytes payload = t::random_bytes(rng, 48);
    Bytes sig1(RSA_size(rsa.get()));
    size_t sig1_len = 0;
    ASSERT_TRUE(RSA_sign_raw(rsa.get(), &sig1_len, sig1.data(), sig1.size(), payload.data(),
                             payload.size(), RSA_PKCS1_PADDING));
    EXPECT_EQ(t::openssl_cli(pkeyutl("-verifyrecover"), sig1), payload);
    EXPECT_EQ(t::openssl_cli(pkeyutl("-sign"), payload), sig1);
  }
}

// The CRT exponentiations run as one paired call; where the processor has AVX-512 IFMA a
// 2048-bit key's pair runs side by side, otherwise as two calls. Both give pow's result.
TEST_F(DispatchRsaOps, PairedExponentiationEqualsTwoCalls) {
  std::mt19937_64 rng(t::test_seed());
  for (const RsaKeyHex& k : t::openssl_rsa_keys({{2048, 65537}, {3072, 65537}, {4096, 65537}})) {
    Rsa rsa = t::make_rsa(k);
    SCOPED_TRACE(std::to_string(BN_num_bits(rsa->n)) + " bits");
    std::vector<Bytes> inputs;
    t::BigIntOracle oracle;
    for (int i = 0; i < 3; i++) {
      inputs.push_back(below_n(rng, rsa.get()));
      oracle.ask("powmod", {value_of(inputs.back()), k.d, k.n});
    }
    const auto answers = oracle.answers();
    for (size_t i = 0; i < inputs.size(); i++) {
      const Bytes paired = sign_none(rsa.get(), inputs[i]);
      EXPECT_EQ(value_of(paired), answers[i]);
      t::WithoutFeature no_ifma(t::kAVX512IFMA);
      EXPECT_EQ(sign_none(rsa.get(), inputs[i]), paired);
    }
  }
}

// The message, d and the CRT values are secret: memcheck sees nothing in the private
// transform but the checks it declassifies on purpose. (The primes stay defined: the number
// code's Montgomery set-up and exponentiation look at a modulus's bit length and parity.)
// Blinding is off: its random pair comes from the entropy source, whose timer instruction
// valgrind cannot run (the conversion itself is a Montgomery product, as in the CRT steps).
TEST_F(ConstantTimeRsaOps, SecretInputAndPrivateValues) {
  const RsaKeyHex k = t::openssl_rsa_key(2048);
  Rsa reference = t::make_rsa(k);
  reference->flags |= RSA_FLAG_NO_BLINDING;
  const Bytes in = hex_bytes("0123456789abcdef0123456789abcdef", 256);
  const Bytes want = sign_none(reference.get(), in);
  for (bool crt : {true, false}) {
    SCOPED_TRACE(crt ? "CRT" : "direct");
    Rsa rsa = t::make_rsa(k, crt ? t::kRsaAll : t::kRsaPublic | t::kRsaD);
    rsa->flags |= RSA_FLAG_NO_BLINDING;
    for (const BIGNUM* bn : {rsa->d, rsa->dmp1, rsa->dmq1, rsa->iqmp}) {
      if (bn != nullptr) t::secret_words(bn);
    }
    for (int round = 0; round < 2; round++) {  // freezing, then the frozen key
      Bytes secret_in = in;
      Bytes out(256);
      t::secret(secret_in.data(), secret_in.size());
      const int ok = rsa_default_private_transform(rsa.get(), out.data(), secret_in.data(),
                                                   secret_in.size());
      t::declassify(out.data(), out.size());
      EXPECT_EQ(t::declassify(ok), 1);
      EXPECT_EQ(out, want);
    }
    for (const BIGNUM* bn : {rsa->d, rsa->dmp1, rsa->dmq1, rsa->iqmp}) {
      if (bn != nullptr) t::declassify_words(bn);
    }
  }
}

}  // namespace
