#pragma once
// The HKDF cases of the Wycheproof files (tessil/testdata/wycheproof/hkdf_*_test.json).

#include <string>
#include <vector>

#include "tessil/crypto/core/digest/digest.hpp"
#include "tessil/test/vectors.hpp"
#include "tessil/test/wycheproof.hpp"

namespace tessil_test {

struct HkdfCase {
  std::string where;  // file and tcId, for messages
  const tessil::EVP_MD* md;
  Bytes ikm, salt, info;
  size_t size;
  std::string okm;  // hex
  bool valid;       // the invalid cases ask for more than 255 blocks
};

// Every case of the SHA-1, SHA-256, SHA-384 and SHA-512 files.
inline std::vector<HkdfCase> hkdf_wycheproof_cases() {
  struct File {
    const char* name;
    const tessil::EVP_MD* (*md)();
  };
  std::vector<HkdfCase> cases;
  for (const File& f : {File{"hkdf_sha1_test.json", tessil::EVP_sha1},
                        File{"hkdf_sha256_test.json", tessil::EVP_sha256},
                        File{"hkdf_sha384_test.json", tessil::EVP_sha384},
                        File{"hkdf_sha512_test.json", tessil::EVP_sha512}}) {
    const auto file = read_wycheproof(f.name);
    EXPECT_FALSE(file.is_discarded()) << f.name;
    if (file.is_discarded()) continue;
    for (const auto& group : file["testGroups"]) {
      for (const auto& t : group["tests"]) {
        cases.push_back({std::string(f.name) + " tcId " + std::to_string(t["tcId"].get<int>()),
                         f.md(), from_hex(t["ikm"]), from_hex(t["salt"]), from_hex(t["info"]),
                         t["size"].get<size_t>(), t["okm"].get<std::string>(),
                         t["result"] == "valid"});
      }
    }
  }
  return cases;
}

}  // namespace tessil_test
