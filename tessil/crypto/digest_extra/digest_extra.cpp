// Finding a digest by name.

#include <cstring>

#include "tessil/crypto/core/digest/digest.hpp"
#include "tessil/crypto/obj/nid.hpp"

// Looks a digest up by name with one pass over a constant table. A row holds up to two accepted
// spellings and the getter that supplies the digest, and the first row matching on either spelling
// ends the search. An unknown name gives null and queues no error here.
TESSIL_BEGIN_NAMESPACE

namespace {

struct nid_to_digest {
  int nid;
  // A getter rather than a ready pointer: a function's address is a constant expression, so the
  // table can be constexpr, and a getter runs only for the row that matched.
  const EVP_MD* (*md_func)();
  const char* short_name;
  const char* long_name;
};

// Names first, then the aliases of signature algorithms (nid 0), matched in this order.
constexpr nid_to_digest nid_to_digest_mapping[] = {
    {NID_md4, EVP_md4, "MD4", "md4"},
    {NID_md5, EVP_md5, "MD5", "md5"},
    {NID_ripemd160, EVP_ripemd160, "RIPEMD160", "ripemd160"},
    {NID_sha1, EVP_sha1, "SHA1", "sha1"},
    {NID_sha224, EVP_sha224, "SHA224", "sha224"},
    {NID_sha256, EVP_sha256, "SHA256", "sha256"},
    {NID_sha384, EVP_sha384, "SHA384", "sha384"},
    {NID_sha512, EVP_sha512, "SHA512", "sha512"},
    {NID_sha512_224, EVP_sha512_224, "SHA512-224", "sha512-224"},
    {NID_sha512_256, EVP_sha512_256, "SHA512-256", "sha512-256"},
    {NID_sha3_224, EVP_sha3_224, "SHA3-224", "sha3-224"},
    {NID_sha3_256, EVP_sha3_256, "SHA3-256", "sha3-256"},
    {NID_sha3_384, EVP_sha3_384, "SHA3-384", "sha3-384"},
    {NID_sha3_512, EVP_sha3_512, "SHA3-512", "sha3-512"},
    {NID_shake128, EVP_shake128, "SHAKE128", "shake128"},
    {NID_shake256, EVP_shake256, "SHAKE256", "shake256"},
    {NID_md5_sha1, EVP_md5_sha1, "MD5-SHA1", "md5-sha1"},
    {0, EVP_sha1, "DSA-SHA", "dsaWithSHA"},
    {0, EVP_sha1, "DSA-SHA1", "dsaWithSHA1"},
    {0, EVP_sha1, "ecdsa-with-SHA1", nullptr},
    {0, EVP_md5, "RSA-MD5", "md5WithRSAEncryption"},
    {0, EVP_sha1, "RSA-SHA1", "sha1WithRSAEncryption"},
    {0, EVP_sha224, "RSA-SHA224", "sha224WithRSAEncryption"},
    {0, EVP_sha256, "RSA-SHA256", "sha256WithRSAEncryption"},
    {0, EVP_sha384, "RSA-SHA384", "sha384WithRSAEncryption"},
    {0, EVP_sha512, "RSA-SHA512", "sha512WithRSAEncryption"},
};

}  // namespace

const EVP_MD* EVP_get_digestbyname(const char* name) {
  for (const auto& row : nid_to_digest_mapping) {
    // Matching is exact and case-sensitive: "SHA256" and "sha256" both hit, "Sha256" does not. The
    // null tests are needed for rows with one spelling, such as ecdsa-with-SHA1; name itself must
    // not be null.
    if ((row.short_name != nullptr && std::strcmp(row.short_name, name) == 0) ||
        (row.long_name != nullptr && std::strcmp(row.long_name, name) == 0)) {
      return row.md_func();
    }
  }
  return nullptr;
}

TESSIL_END_NAMESPACE
