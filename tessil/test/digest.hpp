#pragma once
// Digests of the tests: a digest by its Wycheproof or NIST name, a message's digest, SHAKE256.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "tessil/crypto/core/digest/digest.hpp"
#include "tessil/crypto/core/sha/sha3.hpp"
#include "tessil/test/vectors.hpp"

namespace tessil_test {

// The digest a test file names ("SHA-256", "SHA3-384", ...); an unknown name throws.
inline const tessil::EVP_MD* md_named(const std::string& name) {
  const std::map<std::string, const tessil::EVP_MD* (*)()> mds = {
      {"SHA-1", tessil::EVP_sha1},         {"SHA-224", tessil::EVP_sha224},
      {"SHA3-224", tessil::EVP_sha3_224},
      {"SHA-256", tessil::EVP_sha256},     {"SHA-384", tessil::EVP_sha384},
      {"SHA-512", tessil::EVP_sha512},     {"SHA3-256", tessil::EVP_sha3_256},
      {"SHA3-384", tessil::EVP_sha3_384},  {"SHA3-512", tessil::EVP_sha3_512},
  };
  return mds.at(name)();
}

inline Bytes digest_of(const tessil::EVP_MD* md, const Bytes& msg) {
  Bytes out(tessil::EVP_MD_size(md));
  unsigned len = 0;
  EXPECT_EQ(tessil::EVP_Digest(msg.data(), msg.size(), out.data(), &len, md, nullptr), 1);
  out.resize(len);
  return out;
}

inline Bytes digest_of(const std::string& md, const Bytes& msg) { return digest_of(md_named(md), msg); }

// <n> bytes of SHAKE256 over <in>.
inline Bytes shake256(const Bytes& in, size_t n) {
  Bytes out(n);
  tessil::SHAKE256(in.data(), in.size(), out.data(), n);
  return out;
}

}  // namespace tessil_test
