#pragma once
// RSA keys for the tests: keys made by `openssl genpkey` (cached per process by size and public
// exponent), their components as read by python3-cryptography, and RSA objects built from any
// subset of them.

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/digest/digest.hpp"
#include "tessil/crypto/core/rsa/rsa.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/vectors.hpp"

namespace tessil_test {

// The components of one key, in hexadecimal, the key's RSAPrivateKey and RSAPublicKey DER as
// `openssl rsa` writes them, and its PKCS#8 PrivateKeyInfo and SubjectPublicKeyInfo DER as
// python3-cryptography writes them.
struct RsaKeyHex {
  std::string n, e, d, p, q, dmp1, dmq1, iqmp;
  Bytes private_der, public_der;
  Bytes pkcs8, spki;
};

struct RsaDeleter {
  void operator()(tessil::RSA* rsa) const { tessil::RSA_free(rsa); }
};
using Rsa = std::unique_ptr<tessil::RSA, RsaDeleter>;

// Which components a built key gets.
enum RsaPart : unsigned {
  kRsaN = 1,
  kRsaE = 2,
  kRsaD = 4,
  kRsaP = 8,
  kRsaQ = 16,
  kRsaDmp1 = 32,
  kRsaDmq1 = 64,
  kRsaIqmp = 128,
  kRsaPublic = kRsaN | kRsaE,
  kRsaAll = 255,
};

inline tessil::BIGNUM* bn_from_hex(const std::string& hex) {
  tessil::BIGNUM* bn = nullptr;
  EXPECT_GT(tessil::BN_hex2bn(&bn, hex.c_str()), 0) << hex;
  return bn;
}

// A key holding the chosen components of `k`.
inline Rsa make_rsa(const RsaKeyHex& k, unsigned parts = kRsaAll) {
  Rsa rsa(tessil::RSA_new());
  EXPECT_NE(rsa, nullptr);
  const std::pair<unsigned, std::pair<tessil::BIGNUM**, const std::string*>> fields[] = {
      {kRsaN, {&rsa->n, &k.n}},       {kRsaE, {&rsa->e, &k.e}},
      {kRsaD, {&rsa->d, &k.d}},       {kRsaP, {&rsa->p, &k.p}},
      {kRsaQ, {&rsa->q, &k.q}},       {kRsaDmp1, {&rsa->dmp1, &k.dmp1}},
      {kRsaDmq1, {&rsa->dmq1, &k.dmq1}}, {kRsaIqmp, {&rsa->iqmp, &k.iqmp}},
  };
  for (const auto& [bit, field] : fields) {
    if (parts & bit) *field.first = bn_from_hex(*field.second);
  }
  return rsa;
}

// Keys of the given (bits, public exponent) sizes; each size is made once per process.
inline std::vector<RsaKeyHex> openssl_rsa_keys(const std::vector<std::pair<int, unsigned long>>& sizes) {
  static std::mutex mu;
  static std::map<std::pair<int, unsigned long>, RsaKeyHex> cache;
  std::vector<std::pair<int, unsigned long>> missing;
  {
    std::lock_guard<std::mutex> lock(mu);
    for (const auto& s : sizes) {
      if (!cache.count(s)) missing.push_back(s);
    }
  }
  if (!missing.empty()) {
    std::string args;
    for (const auto& [bits, e] : missing) args += std::to_string(bits) + " " + std::to_string(e) + "\n";
    const std::string out = python_output(R"PY(
import json, subprocess, sys
from concurrent.futures import ThreadPoolExecutor
from cryptography.hazmat.primitives import serialization
sizes = [tuple(map(int, l.split())) for l in open(sys.argv[1]) if l.strip()]
def make(size):
    bits, e = size
    pem = subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                          "rsa_keygen_bits:%d" % bits, "-pkeyopt", "rsa_keygen_pubexp:%d" % e],
                         check=True, capture_output=True).stdout
    der = subprocess.run(["openssl", "rsa", "-outform", "DER", "-traditional"], input=pem,
                         check=True, capture_output=True).stdout
    pub = subprocess.run(["openssl", "rsa", "-RSAPublicKey_out", "-outform", "DER"], input=pem,
                         check=True, capture_output=True).stdout
    key = serialization.load_der_private_key(der, None)
    v = key.private_numbers()
    h = lambda x: "%x" % x
    pkcs8 = key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                              serialization.NoEncryption())
    spki = key.public_key().public_bytes(serialization.Encoding.DER,
                                         serialization.PublicFormat.SubjectPublicKeyInfo)
    return {"n": h(v.public_numbers.n), "e": h(v.public_numbers.e), "d": h(v.d), "p": h(v.p),
            "q": h(v.q), "dmp1": h(v.dmp1), "dmq1": h(v.dmq1), "iqmp": h(v.iqmp),
            "der": der.hex(), "pub": pub.hex(), "pkcs8": pkcs8.hex(), "spki": spki.hex()}
with ThreadPoolExecutor(8) as pool:
    print(json.dumps(list(pool.map(make, sizes))))
)PY",
                                         args);
    const auto doc = nlohmann::json::parse(out, nullptr, false);
    EXPECT_TRUE(doc.is_array() && doc.size() == missing.size()) << out;
    std::lock_guard<std::mutex> lock(mu);
    for (size_t i = 0; doc.is_array() && i < doc.size() && i < missing.size(); i++) {
      const auto& j = doc[i];
      cache[missing[i]] = RsaKeyHex{j["n"], j["e"], j["d"], j["p"], j["q"], j["dmp1"], j["dmq1"],
                                    j["iqmp"], from_hex(j["der"]), from_hex(j["pub"]),
                                    from_hex(j["pkcs8"]), from_hex(j["spki"])};
    }
  }
  std::vector<RsaKeyHex> keys;
  std::lock_guard<std::mutex> lock(mu);
  for (const auto& s : sizes) keys.push_back(cache[s]);
  return keys;
}

inline RsaKeyHex openssl_rsa_key(int bits, unsigned long e = 65537) {
  return openssl_rsa_keys({{bits, e}})[0];
}

// The digest a vector file names: Wycheproof's "SHA-256", "SHA-512/224", "SHA3-256" or CAVP's
// "SHA256"; null for any other.
inline const tessil::EVP_MD* md_named(std::string name) {
  if (name.rfind("SHA3-", 0) == 0) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tessil::EVP_get_digestbyname(name.c_str());
  }
  if (name.rfind("SHA-", 0) == 0) name.erase(3, 1);
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  return tessil::EVP_get_digestbyname(name.c_str());
}

inline Bytes digest_of(const tessil::EVP_MD* md, const Bytes& data) {
  Bytes out(tessil::EVP_MD_size(md));
  EXPECT_TRUE(tessil::EVP_Digest(data.data(), data.size(), out.data(), nullptr, md, nullptr));
  return out;
}

// The RSAPrivateKey inside a PKCS#8 PrivateKeyInfo (version, algorithm, then the key in an
// OCTET STRING), or nothing.
inline Bytes rsa_private_key_of_pkcs8(const Bytes& pkcs8) {
  tessil::CBS cbs, info, algorithm, key;
  uint64_t version;
  tessil::CBS_init(&cbs, pkcs8.data(), pkcs8.size());
  if (!tessil::CBS_get_asn1(&cbs, &info, tessil::CBS_ASN1_SEQUENCE) ||
      !tessil::CBS_get_asn1_uint64(&info, &version) ||
      !tessil::CBS_get_asn1(&info, &algorithm, tessil::CBS_ASN1_SEQUENCE) ||
      !tessil::CBS_get_asn1(&info, &key, tessil::CBS_ASN1_OCTETSTRING)) {
    ADD_FAILURE() << "not a PrivateKeyInfo";
    return {};
  }
  return Bytes(tessil::CBS_data(&key), tessil::CBS_data(&key) + tessil::CBS_len(&key));
}

// The "# Label:" blocks of the RFC 8017 vector files and their kin: each label with the hex of
// the lines under it (empty for a heading such as "# Public key"), in file order.
inline std::vector<std::pair<std::string, Bytes>> read_labelled_hex(const std::string& relative) {
  const std::string path = crypto_vectors_dir() + "/" + relative;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::vector<std::pair<std::string, std::string>> items;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.pop_back();
    }
    if (line.rfind("# ", 0) == 0) {
      std::string label = line.substr(2);
      if (!label.empty() && label.back() == ':') label.pop_back();
      items.emplace_back(label, "");
      continue;
    }
    if (items.empty() || line.empty()) continue;
    std::string hex;
    bool is_hex = true;
    for (char c : line) {
      if (std::isxdigit(static_cast<unsigned char>(c))) {
        hex += c;
      } else if (c != ' ' && c != '\t') {
        is_hex = false;
      }
    }
    if (is_hex) items.back().second += hex;
  }
  std::vector<std::pair<std::string, Bytes>> out;
  // A number may be written with an odd count of digits ("10001").
  for (const auto& [label, hex] : items) {
    out.emplace_back(label, from_hex(hex.size() % 2 ? "0" + hex : hex));
  }
  return out;
}

// The keys of such a file with the cases under each: a key starts at its "Public key" heading;
// in the private part "Exponent" is d. Each case is the list of its labelled values, started by
// a heading that contains `case_heading`.
struct RsaVectorCase {
  std::string name;
  std::map<std::string, Bytes> values;
};
struct RsaVectorKey {
  RsaKeyHex key;
  std::vector<RsaVectorCase> cases;
};
inline std::vector<RsaVectorKey> read_rsa_vector_keys(const std::string& relative,
                                                      const std::string& case_heading) {
  std::vector<RsaVectorKey> keys;
  bool private_part = false;
  for (const auto& [label, value] : read_labelled_hex(relative)) {
    if (label.rfind("Public key", 0) == 0) {
      keys.emplace_back();
      private_part = false;
      continue;
    }
    if (keys.empty()) continue;
    RsaVectorKey& k = keys.back();
    if (label.rfind("Private key", 0) == 0) {
      private_part = true;
      continue;
    }
    if (label.find(case_heading) != std::string::npos) {
      k.cases.push_back({label, {}});
      continue;
    }
    if (!k.cases.empty()) {
      if (!value.empty() || label.rfind("Message", 0) == 0) k.cases.back().values[label] = value;
      continue;
    }
    const std::string hex = to_hex(value);
    if (hex.empty()) continue;
    if (label == "Modulus") k.key.n = hex;
    else if (label == "Public exponent" || (label == "Exponent" && !private_part)) k.key.e = hex;
    else if (label == "Exponent" || label == "Private exponent") k.key.d = hex;
    else if (label == "Prime 1") k.key.p = hex;
    else if (label == "Prime 2") k.key.q = hex;
    else if (label == "Prime exponent 1") k.key.dmp1 = hex;
    else if (label == "Prime exponent 2") k.key.dmq1 = hex;
    else if (label == "Coefficient") k.key.iqmp = hex;
  }
  return keys;
}

}  // namespace tessil_test
