#pragma once
// Reading test vectors: hex, the NIST CAVP response files of the Debian package
// python3-cryptography-vectors (read in place), and random inputs.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace tessil_test {

using Bytes = std::vector<uint8_t>;

inline Bytes from_hex(const std::string& hex) {
  auto v = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(v(hex[i]) * 16 + v(hex[i + 1])));
  }
  return out;
}

inline std::string to_hex(const uint8_t* data, size_t len) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < len; i++) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}
inline std::string to_hex(const Bytes& b) { return to_hex(b.data(), b.size()); }

// The folder of the python3-cryptography-vectors data, found at configure time.
inline std::string crypto_vectors_dir() {
#ifdef TESSIL_CRYPTO_VECTORS_DIR
  return TESSIL_CRYPTO_VECTORS_DIR;
#else
  return "";
#endif
}

// One record of a CAVP response file: its "key = value" lines, bare words such as "FAIL" with
// an empty value, and the [section] it sits in under the key "[]".
using RspRecord = std::map<std::string, std::string>;

// The records of `relative` (under the vectors folder). A record ends at a blank line.
inline std::vector<RspRecord> read_rsp(const std::string& relative) {
  const std::string path = crypto_vectors_dir() + "/" + relative;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot read " << path
                         << " (is python3-cryptography-vectors installed?)";
  std::vector<RspRecord> records;
  RspRecord current;
  std::string section;
  std::string line;
  auto flush = [&] {
    if (!current.empty()) {
      current["[]"] = section;
      records.push_back(current);
      current.clear();
    }
  };
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '#') continue;
    if (line[0] == '[') {
      flush();
      section = line;
      continue;
    }
    const auto eq = line.find(" = ");
    if (eq == std::string::npos) {
      // A bare word such as "FAIL" (a decryption that must not verify).
      current[line] = "";
      continue;
    }
    current[line.substr(0, eq)] = line.substr(eq + 3);
  }
  flush();
  return records;
}

// A hex field of a record as bytes (empty when absent).
inline Bytes field_bytes(const RspRecord& r, const std::string& key) {
  const auto it = r.find(key);
  return it == r.end() ? Bytes() : from_hex(it->second);
}

// The value of `key` in a record whose keys may be padded ("IKM  = ..."); empty when absent.
inline std::string rsp_value(const RspRecord& r, const std::string& key) {
  for (const auto& [k, v] : r) {
    std::string trimmed = k;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    if (trimmed == key) return v;
  }
  return "";
}

// The message of a CAVP digest record: Msg cut to Len bits (Len = 0 comes with Msg = 00).
inline Bytes message_of(const RspRecord& r) {
  Bytes msg = from_hex(r.at("Msg"));
  msg.resize(std::stoul(r.at("Len")) / 8);
  return msg;
}

// The cases of a file whose cases run from one COUNT line to the next, blank lines inside.
inline std::vector<RspRecord> rsp_counted_cases(const std::string& relative) {
  std::vector<RspRecord> cases;
  for (const auto& r : read_rsp(relative)) {
    if (!rsp_value(r, "COUNT").empty() || cases.empty()) {
      cases.push_back(r);
    } else {
      cases.back().insert(r.begin(), r.end());
    }
  }
  return cases;
}

inline Bytes random_bytes(std::mt19937_64& rng, size_t n) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

}  // namespace tessil_test
