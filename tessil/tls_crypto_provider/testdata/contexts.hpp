#pragma once
// The fixture of the provider's tests: our provider alone in one library context, the system's
// default provider alone in another (the peer and oracle).

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include <string>

#include "tls_crypto_provider/provider.hpp"

namespace tls_crypto_provider::testdata {

// The newest error of the thread as "<reason>: <data>" (the queue is cleared).
inline std::string last_error() {
  const char* data = nullptr;
  int flags = 0;
  unsigned long e = ERR_peek_last_error_all(nullptr, nullptr, nullptr, &data, &flags);
  std::string out = e == 0 ? "no error" : ERR_reason_error_string(e) != nullptr ? ERR_reason_error_string(e) : "?";
  if (e != 0 && data != nullptr && (flags & ERR_TXT_STRING) != 0 && *data != '\0') out += std::string(": ") + data;
  ERR_clear_error();
  return out;
}

class OursAndOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    ERR_clear_error();
    ours_ = OSSL_LIB_CTX_new();
    ASSERT_NE(ours_, nullptr);
    ours_provider_ = load_into(ours_);
    ASSERT_NE(ours_provider_, nullptr) << last_error();
    oracle_ = OSSL_LIB_CTX_new();
    ASSERT_NE(oracle_, nullptr);
    oracle_provider_ = OSSL_PROVIDER_load(oracle_, "default");
    ASSERT_NE(oracle_provider_, nullptr);
  }
  void TearDown() override {
    OSSL_PROVIDER_unload(ours_provider_);
    OSSL_PROVIDER_unload(oracle_provider_);
    OSSL_LIB_CTX_free(ours_);
    OSSL_LIB_CTX_free(oracle_);
    ERR_clear_error();
  }

  OSSL_LIB_CTX* ours_ = nullptr;
  OSSL_LIB_CTX* oracle_ = nullptr;
  OSSL_PROVIDER* ours_provider_ = nullptr;
  OSSL_PROVIDER* oracle_provider_ = nullptr;
};

}  // namespace tls_crypto_provider::testdata
