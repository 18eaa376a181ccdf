// The raw-key getters of every key type in the library's list, reached with no length pointer:
// each refuses with its error instead of writing through it.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/core/kem/kem.hpp"
#include "tessil/crypto/core/pqdsa/pqdsa.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/pkey_types.hpp"

namespace {

using namespace tessil;
using Errors = std::vector<std::pair<int, int>>;

using RawKeys = tessil_test::CleanErrorQueue;

using tessil_test::Pkey;

Pkey generated(EVP_PKEY_CTX* ctx) {
  EVP_PKEY* out = nullptr;
  EXPECT_EQ(EVP_PKEY_keygen_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_keygen(ctx, &out), 1);
  EVP_PKEY_CTX_free(ctx);
  return Pkey(out);
}

// A key object of the type holding both halves of a key, so that no getter can fail for want
// of one; types without raw getters get an object of the type alone.
Pkey complete_key(const EVP_PKEY_ASN1_METHOD* ameth) {
  const int type = ameth->pkey_id;
  if (type == EVP_PKEY_PQDSA) {
    Pkey params(EVP_PKEY_new());
    EXPECT_EQ(EVP_PKEY_pqdsa_set_params(params.get(), NID_MLDSA65), 1);
    return generated(EVP_PKEY_CTX_new(params.get(), nullptr));
  }
  if (type == EVP_PKEY_KEM) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_KEM, nullptr);
    EXPECT_EQ(EVP_PKEY_CTX_kem_set_params(ctx, NID_MLKEM768), 1);
    return generated(ctx);
  }
  Pkey pkey(EVP_PKEY_new());
  EXPECT_EQ(EVP_PKEY_set_type(pkey.get(), type), 1);
  if (ameth->set_priv_raw != nullptr) {
    // X25519, Ed25519, Ed25519ph and HMAC: 32 key bytes (the public half is derived).
    const uint8_t priv[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                              17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    EXPECT_EQ(ameth->set_priv_raw(pkey.get(), priv, sizeof priv, nullptr, 0), 1);
  }
  return pkey;
}

TEST_F(RawKeys, EveryGetterRefusesANullLengthPointer) {
  constexpr int kEvp = ERR_LIB_EVP;
  const Errors null_parameter = {{kEvp, ERR_R_PASSED_NULL_PARAMETER}};
  const Errors unsupported = {{kEvp, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE}};
  // Per key type: what the public getter (through the framework) and the private getter (the
  // type's slot, when it has one) leave on the queue.
  struct Want {
    Errors pub, priv;
  };
  const std::map<int, Want> wants = {
      {EVP_PKEY_RSA, {unsupported, {}}},
      {EVP_PKEY_RSA_PSS, {unsupported, {}}},
      {EVP_PKEY_EC, {unsupported, {}}},
      {EVP_PKEY_DSA, {unsupported, {}}},
      {EVP_PKEY_DH, {unsupported, {}}},
      {EVP_PKEY_ED25519, {null_parameter, null_parameter}},
      {EVP_PKEY_ED25519PH, {null_parameter, null_parameter}},
      {EVP_PKEY_X25519, {null_parameter, null_parameter}},
      {EVP_PKEY_PQDSA,
       {{{ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER}}, {{ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER}}}},
      {EVP_PKEY_KEM, {null_parameter, null_parameter}},
      // The HMAC getter fails without an error, as it does for a short buffer.
      {EVP_PKEY_HMAC, {unsupported, {}}},
  };
  size_t count = 0;
  const EVP_PKEY_ASN1_METHOD* const* methods = TESSIL_non_fips_pkey_evp_asn1_methods(&count);
  ASSERT_EQ(count, wants.size()) << "a key type was added or removed: update the table";
  for (size_t i = 0; i < count; i++) {
    const EVP_PKEY_ASN1_METHOD* ameth = methods[i];
    SCOPED_TRACE(std::string("key type ") + std::to_string(ameth->pkey_id) + " " + ameth->pem_str);
    const auto want = wants.find(ameth->pkey_id);
    ASSERT_NE(want, wants.end());
    Pkey pkey = complete_key(ameth);
    ASSERT_NE(pkey, nullptr);
    ASSERT_TRUE(tessil_test::ErrorsAre({}));
    uint8_t buf[8192];

    // With a length pointer each getter the type has works (the key is complete) ...
    size_t len = 0;
    if (ameth->get_pub_raw != nullptr) {
      EXPECT_EQ(EVP_PKEY_get_raw_public_key(pkey.get(), nullptr, &len), 1);
      EXPECT_GT(len, 0u);
    }
    if (ameth->get_priv_raw != nullptr) {
      len = 0;
      EXPECT_EQ(ameth->get_priv_raw(pkey.get(), nullptr, &len), 1);
      EXPECT_GT(len, 0u);
      ASSERT_LE(len, sizeof buf);
    }
    ASSERT_TRUE(tessil_test::ErrorsAre({}));

    // ... and without one, for a length query and for a copy, it refuses.
    for (uint8_t* out : {static_cast<uint8_t*>(nullptr), buf}) {
      SCOPED_TRACE(out == nullptr ? "length query" : "copy");
      EXPECT_EQ(EVP_PKEY_get_raw_public_key(pkey.get(), out, nullptr), 0);
      EXPECT_TRUE(tessil_test::ErrorsAre(want->second.pub));
      ERR_clear_error();
      if (ameth->get_priv_raw != nullptr) {
        EXPECT_EQ(ameth->get_priv_raw(pkey.get(), out, nullptr), 0);
        EXPECT_TRUE(tessil_test::ErrorsAre(want->second.priv));
      ERR_clear_error();
      }
    }
  }
}

}  // namespace
