#pragma once
// An owned key object (Pkey), and two key types that exist only in the test binary (defined in
// core/evp/evp_test.cpp, added to the library's lookups through its test hooks), so that the
// generic key-object, key-context and digest-signing paths can run before the real signature key
// types exist.
//
// kPrehashType: a key is one byte (its "parameters" are that byte; 0 means missing). Its
// operation method has copy, keygen (always fails), sign and verify of a digest (the signature is
// the digest with every byte XORed with the key byte, size query 64), derive (writes the key
// byte), and a ctrl that accepts the signature digest (1) and peer keys (3).
//
// kOneShotType: a key is one byte; its method has only sign_message and verify_message (the
// signature is SHA-256 of the message with the key byte appended, size query 32).

#include <cstdint>
#include <memory>

#include "tessil/crypto/core/evp/evp.hpp"

namespace tessil_test {

struct PkeyDeleter {
  void operator()(tessil::EVP_PKEY* p) const { tessil::EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<tessil::EVP_PKEY, PkeyDeleter>;

inline constexpr int kPrehashType = 7001;
inline constexpr int kOneShotType = 7002;

// A new key object of `type` holding `byte`.
tessil::EVP_PKEY* new_test_key(int type, uint8_t byte);

// How many test keys have been released through their method, process-wide.
int test_key_releases();

}  // namespace tessil_test
