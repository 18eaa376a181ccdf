#pragma once
// The HKDF cases of the Wycheproof files (tessil/testdata/wycheproof/hkdf_*_test.json) and of
// the RFC-style files of the cryptography vectors ("KDF/rfc-5869-HKDF-SHA256.txt", ...).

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
  std::string prk;  // hex; only where the file gives it
};

// The digest a file names ("SHA-256" or "SHA256").
inline const tessil::EVP_MD* hkdf_digest_named(const std::string& name) {
  if (name == "SHA-1" || name == "SHA1") return tessil::EVP_sha1();
  if (name == "SHA-256" || name == "SHA256") return tessil::EVP_sha256();
  if (name == "SHA-384" || name == "SHA384") return tessil::EVP_sha384();
  if (name == "SHA-512" || name == "SHA512") return tessil::EVP_sha512();
  ADD_FAILURE() << "no digest " << name;
  return tessil::EVP_sha256();
}

// Every case of an RFC-style file (records with Hash, IKM, salt, info, L, OKM and maybe PRK).
inline std::vector<HkdfCase> hkdf_rsp_cases(const std::string& file) {
  std::vector<HkdfCase> cases;
  for (const auto& r : rsp_counted_cases(file)) {
    if (rsp_value(r, "Hash").empty()) continue;
    cases.push_back({file + " COUNT " + rsp_value(r, "COUNT"), hkdf_digest_named(rsp_value(r, "Hash")),
                     from_hex(rsp_value(r, "IKM")), from_hex(rsp_value(r, "salt")),
                     from_hex(rsp_value(r, "info")), std::stoul(rsp_value(r, "L")),
                     rsp_value(r, "OKM"), true, rsp_value(r, "PRK")});
  }
  return cases;
}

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
                         t["result"] == "valid", ""});
      }
    }
  }
  return cases;
}

}  // namespace tessil_test
