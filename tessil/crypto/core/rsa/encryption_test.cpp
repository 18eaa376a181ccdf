// Padded RSA encryption and decryption (block type 2, OAEP with SHA-1, none): the Wycheproof and
// RFC vectors, round trips with python3-cryptography and the openssl command line, the refusals,
// and the block type 2 check under memcheck.

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tessil/crypto/core/rsa/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/bn_oracle.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/rsa_keys.hpp"
#include "tessil/test/secret.hpp"
#include "tessil/test/wycheproof.hpp"
#include "test_support/tempdir.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::Rsa;
using tessil_test::RsaKeyHex;
using tessil_test::to_hex;
namespace t = tessil_test;

using RsaEncryption = tessil_test::CleanErrorQueue;
using ConstantTimeRsaEncryption = tessil_test::CleanErrorQueue;


// The plaintext, or nothing with the error queue left for the caller.
bool decrypt(RSA* rsa, const Bytes& in, int padding, Bytes* out) {
  // The buffer has the full modulus size even for a short message, because RSA_decrypt refuses a
  // smaller one, as Refusals checks with size - 1.
  out->assign(RSA_size(rsa), 0);
  size_t len = 0;
  if (!RSA_decrypt(rsa, &len, out->data(), out->size(), in.data(), in.size(), padding)) {
    return false;
  }
  // Cuts the buffer to the message. After a failure it keeps its full size, so callers must look
  // at the result before the bytes.
  out->resize(len);
  return true;
}

// Returns an empty vector when the encryption is refused. That cannot be confused with success,
// since a ciphertext is as long as the modulus.
Bytes encrypt(RSA* rsa, const Bytes& in, int padding) {
  Bytes out(RSA_size(rsa));
  size_t len = 0;
  if (!RSA_encrypt(rsa, &len, out.data(), out.size(), in.data(), in.size(), padding)) return {};
  EXPECT_EQ(len, out.size());
  return out;
}

// A ciphertext whose decryption is exactly `block`: the public operation on it.
Bytes ciphertext_of_block(RSA* rsa, const Bytes& block) { return encrypt(rsa, block, RSA_NO_PADDING); }

// RSA_parse_private_key reads the bare RSA key structure, so the PKCS#8 wrapping is taken off
// first. The result is null if parsing fails, and der must outlive the parse because the CBS only
// points into it.
Rsa key_of_pkcs8(const std::string& hex) {
  const Bytes der = t::rsa_private_key_of_pkcs8(from_hex(hex));
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  return Rsa(RSA_parse_private_key(&cbs));
}

// Wycheproof's decryption files: PKCS#1 v1.5 at three sizes, and OAEP with SHA-1 for both
// digests and no label (rows with a label need the label interface of the key framework).
TEST_F(RsaEncryption, WycheproofDecryption) {
  struct File {
    const char* name;
    int padding;
  };
  for (const File& f : {File{"rsa_pkcs1_2048_test.json", RSA_PKCS1_PADDING},
                        File{"rsa_pkcs1_3072_test.json", RSA_PKCS1_PADDING},
                        File{"rsa_pkcs1_4096_test.json", RSA_PKCS1_PADDING},
                        File{"rsa_oaep_2048_sha1_mgf1sha1_test.json", RSA_PKCS1_OAEP_PADDING},
                        File{"rsa_oaep_misc_test.json", RSA_PKCS1_OAEP_PADDING}}) {
    const auto doc = t::read_wycheproof(f.name);
    ASSERT_FALSE(doc.is_discarded()) << f.name;
    int cases = 0;
    for (const auto& group : doc["testGroups"]) {
      if (f.padding == RSA_PKCS1_OAEP_PADDING &&
          (group["sha"] != "SHA-1" || group["mgfSha"] != "SHA-1")) {
        continue;
      }
      Rsa key = key_of_pkcs8(group["privateKeyPkcs8"]);
      ASSERT_NE(key, nullptr) << f.name;
      for (const auto& c : group["tests"]) {
        // An empty label is the same as no label in OAEP, as the label enters only through its
        // hash, so those rows stay in.
        if (c.contains("label") && !c["label"].get<std::string>().empty()) continue;
        SCOPED_TRACE(std::string(f.name) + " #" + c["tcId"].dump());
        Bytes msg;
        const bool ok = decrypt(key.get(), from_hex(c["ct"]), f.padding, &msg);
        // A row with any other result is run and counted, but its outcome is not judged.
        if (c["result"] == "valid") {
          EXPECT_TRUE(ok);
          EXPECT_EQ(to_hex(msg), c["msg"]);
        } else if (c["result"] == "invalid") {
          EXPECT_FALSE(ok);
        }
        // Drops what a refused row queued, so that it does not reach the next row or the end of
        // the test.
        ERR_clear_error();
        cases++;
      }
    }
    // Guards against a file whose groups or rows are all skipped, which would otherwise pass
    // without testing anything.
    EXPECT_GT(cases, 10) << f.name;
  }
}

// The RFC-style files: every ciphertext decrypts to its message.
TEST_F(RsaEncryption, VectorFiles) {
  struct File {
    const char* path;
    const char* heading;
    const char* message;
    int padding;
    // The exact number of vectors expected, so that a reader which loses some of them fails the
    // test.
    int cases;
  };
  for (const File& f :
       {File{"asymmetric/RSA/pkcs1v15crypt-vectors.txt", "Encryption Example", "Message",
             RSA_PKCS1_PADDING, 299},
        File{"asymmetric/RSA/pkcs-1v2-1d2-vec/oaep-vect.txt", "OAEP Example",
             "Message", RSA_PKCS1_OAEP_PADDING, 60}}) {
    int cases = 0;
    for (const auto& vk : t::read_rsa_vector_keys(f.path, f.heading)) {
      Rsa rsa = t::make_rsa(vk.key);
      for (const auto& c : vk.cases) {
        SCOPED_TRACE(std::string(f.path) + " " + c.name);
        Bytes msg;
        EXPECT_TRUE(decrypt(rsa.get(), c.values.at("Encryption"), f.padding, &msg));
        EXPECT_EQ(msg, c.values.at(f.message));
        cases++;
      }
    }
    EXPECT_EQ(cases, f.cases) << f.path;
  }
}

// Random round trips: ours decrypted by python3-cryptography and the reverse, for block type 2
// and OAEP, and once each way through `openssl pkeyutl`.
TEST_F(RsaEncryption, RoundTripsWithPythonAndOpenssl) {
  std::mt19937_64 rng(t::test_seed());
  for (const RsaKeyHex& k : t::openssl_rsa_keys({{2048, 65537}, {3072, 65537}})) {
    Rsa rsa = t::make_rsa(k);
    const size_t size = RSA_size(rsa.get());
    SCOPED_TRACE(std::to_string(8 * size) + " bits");
    // The script's input: the private key in hex on the first line, then two lines per message,
    // each with scheme, operation and data.
    std::string args = to_hex(k.private_der) + "\n";
    std::vector<std::pair<int, Bytes>> theirs;
    std::vector<Bytes> ours;
    for (int i = 0; i < 40; i++) {
      const int padding = i % 2 ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING;
      // Block type 2 costs 11 bytes, three fixed and at least eight of padding; OAEP with SHA-1
      // costs two 20-byte hashes and two more bytes. For a 256-byte modulus that leaves 245 and
      // 214.
      const size_t max = padding == RSA_PKCS1_PADDING ? size - 11 : size - 42;
      // Round 0 sends an empty message with block type 2 and round 1 the longest one with OAEP;
      // later lengths are random from 0 to max inclusive.
      const Bytes msg = t::random_bytes(rng, i < 2 ? (i == 0 ? 0 : max) : rng() % (max + 1));
      const Bytes ct = encrypt(rsa.get(), msg, padding);
      ASSERT_FALSE(ct.empty());
      // "d" has the script decrypt our ciphertext; the "e" line below has it encrypt the same
      // message for us to decrypt.
      args += std::string(padding == RSA_PKCS1_PADDING ? "pkcs1" : "oaep") + " d " +
              to_hex(ct) + "\n";
      ours.push_back(msg);
      // "-" stands for an empty message: split() would otherwise yield two fields, and the script
      // unpacks three.
      args += std::string(padding == RSA_PKCS1_PADDING ? "pkcs1" : "oaep") + " e " +
              (msg.empty() ? "-" : to_hex(msg)) + "\n";
      theirs.emplace_back(padding, msg);
    }
    const std::string out = t::python_output(R"PY(
import sys
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding
lines = open(sys.argv[1]).read().splitlines()
key = serialization.load_der_private_key(bytes.fromhex(lines[0]), None)
for line in lines[1:]:
    scheme, op, data = line.split()
    data = b"" if data == "-" else bytes.fromhex(data)
    pad = (padding.PKCS1v15() if scheme == "pkcs1" else
           padding.OAEP(mgf=padding.MGF1(hashes.SHA1()), algorithm=hashes.SHA1(), label=None))
    if op == "d":
        print("m" + key.decrypt(data, pad).hex())
    else:
        print("c" + key.public_key().encrypt(data, pad).hex())
)PY",
                                             args);
    std::istringstream lines(out);
    // Replies come in input order but alternate between the two kinds, so each kind has a cursor
    // of its own.
    size_t next_ours = 0, next_theirs = 0;
    for (std::string line; std::getline(lines, line);) {
      // The script prefixes each reply with a letter, so even an empty plaintext gives a nonempty
      // line and line[0] can be read.
      if (line[0] == 'm') {
        ASSERT_LT(next_ours, ours.size());
        EXPECT_EQ(line.substr(1), to_hex(ours[next_ours++]));
      } else {
        ASSERT_LT(next_theirs, theirs.size());
        const auto& [padding, msg] = theirs[next_theirs++];
        Bytes got;
        EXPECT_TRUE(decrypt(rsa.get(), from_hex(line.substr(1)), padding, &got));
        EXPECT_EQ(got, msg);
      }
    }
    // The loop checks only the lines it receives; these two counts catch output that stops early.
    EXPECT_EQ(next_ours, ours.size());
    EXPECT_EQ(next_theirs, theirs.size());

    test_support::TempDir dir;
    const auto key_path =
        dir.write("key.der", std::string(k.private_der.begin(), k.private_der.end()));
    const Bytes msg = t::random_bytes(rng, 50);
    for (const auto& [padding, mode] :
         {std::pair{RSA_PKCS1_PADDING, "pkcs1"}, std::pair{RSA_PKCS1_OAEP_PADDING, "oaep"}}) {
      // mode is copied by an init-capture because C++17 does not let a lambda capture a structured
      // binding directly.
      const auto pkeyutl = [&, mode = mode](const char* op) {
        return t::Argv{"pkeyutl", op, "-inkey", key_path.string(), "-keyform", "DER",
                       "-pkeyopt", std::string("rsa_padding_mode:") + mode};
      };
      // No digest is passed to pkeyutl, so the OAEP case relies on its default of SHA-1 matching
      // ours.
      EXPECT_EQ(t::openssl_cli(pkeyutl("-decrypt"), encrypt(rsa.get(), msg, padding)), msg);
      Bytes got;
      EXPECT_TRUE(decrypt(rsa.get(), t::openssl_cli(pkeyutl("-encrypt"), msg), padding, &got));
      EXPECT_EQ(got, msg);
    }
  }
}

TEST_F(RsaEncryption, Refusals) {
  const RsaKeyHex k = t::openssl_rsa_key(2048);
  Rsa rsa = t::make_rsa(k);
  const size_t size = 256;
  // Builds a block of 0x5a bytes with the given positions replaced, then encrypts it unpadded so
  // that decryption sees exactly that block. The filler is not zero, so the listed zeros are the
  // only ones. A first byte of 0 or 1 keeps the value below n, whose top bit is set.
  auto block = [&](std::vector<std::pair<size_t, uint8_t>> bytes) {
    Bytes b(size, 0x5a);
    for (const auto& [i, v] : bytes) b[i] = v;
    return ciphertext_of_block(rsa.get(), b);
  };
  const Bytes good = encrypt(rsa.get(), {1, 2, 3}, RSA_PKCS1_PADDING);
  // All four malformed blocks expect this same pair of errors, so the queue does not tell which
  // rule was broken.
  const std::vector<std::pair<int, int>> type2_failure = {{ERR_LIB_RSA, RSA_R_PKCS_DECODING_ERROR},
                                                          {ERR_LIB_RSA, RSA_R_PADDING_CHECK_FAILED}};
  // max_out is only the size reported to the call; the buffer behind it always has the full
  // modulus size.
  struct Row {
    const char* name;
    Bytes in;
    int padding;
    size_t max_out;
    std::vector<std::pair<int, int>> errors;
  };
  // In the first row the separator is at index 9, so the padding is bytes 2 to 8, seven in all and
  // one below the minimum.
  const Row decrypt_rows[] = {
      {"seven padding bytes", block({{0, 0}, {1, 2}, {9, 0}}), RSA_PKCS1_PADDING, size,
       type2_failure},
      {"first byte not zero", block({{0, 1}, {1, 2}, {100, 0}}), RSA_PKCS1_PADDING, size,
       type2_failure},
      {"block type 1", block({{0, 0}, {1, 1}, {100, 0}}), RSA_PKCS1_PADDING, size, type2_failure},
      {"no zero separator", block({{0, 0}, {1, 2}}), RSA_PKCS1_PADDING, size, type2_failure},
      {"not OAEP", good, RSA_PKCS1_OAEP_PADDING, size,
       {{ERR_LIB_RSA, RSA_R_OAEP_DECODING_ERROR}, {ERR_LIB_RSA, RSA_R_PADDING_CHECK_FAILED}}},
      {"one byte short", Bytes(good.begin() + 1, good.end()), RSA_PKCS1_PADDING, size,
       {{ERR_LIB_RSA, RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN}}},
      {"output buffer too small", good, RSA_PKCS1_PADDING, size - 1,
       {{ERR_LIB_RSA, RSA_R_OUTPUT_BUFFER_TOO_SMALL}}},
      {"unknown padding", good, RSA_PKCS1_PSS_PADDING, size, {{ERR_LIB_RSA, RSA_R_UNKNOWN_PADDING_TYPE}}},
      {"input equal to n", from_hex(k.n), RSA_NO_PADDING, size,
       {{ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS}}},
  };
  for (const Row& row : decrypt_rows) {
    SCOPED_TRACE(row.name);
    Bytes out(size, 0xaa);
    size_t len = 0;
    // Called directly and not through decrypt(), which always passes the full output size and
    // could not show a short one.
    EXPECT_EQ(RSA_decrypt(rsa.get(), &len, out.data(), row.max_out, row.in.data(), row.in.size(),
                          row.padding),
              0);
    EXPECT_TRUE(t::ErrorsAre(row.errors));
    ERR_clear_error();
  }
  Bytes msg;
  // With the separator at index 10 the padding is bytes 2 to 9, exactly eight, and the message is
  // the remaining 245 bytes.
  ASSERT_TRUE(decrypt(rsa.get(), block({{0, 0}, {1, 2}, {10, 0}}), RSA_PKCS1_PADDING, &msg));
  EXPECT_EQ(msg, Bytes(size - 11, 0x5a)) << "eight padding bytes are enough";
  // A separator in the last byte leaves an empty message, which is a success with length 0 and not
  // a padding failure.
  ASSERT_TRUE(decrypt(rsa.get(), block({{0, 0}, {1, 2}, {255, 0}}), RSA_PKCS1_PADDING, &msg));
  EXPECT_TRUE(msg.empty());

  // The two "too long" rows are one byte over the limit: 246 against 245 for block type 2, and 215
  // against 214 for OAEP.
  const Row encrypt_rows[] = {
      {"type 2, too long", Bytes(size - 10, 1), RSA_PKCS1_PADDING, size,
       {{ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE}}},
      {"OAEP, too long", Bytes(size - 41, 1), RSA_PKCS1_OAEP_PADDING, size,
       {{ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE}}},
      {"none, short", Bytes(size - 1, 1), RSA_NO_PADDING, size, {{ERR_LIB_RSA, RSA_R_DATA_TOO_SMALL}}},
      {"none, equal to n", from_hex(k.n), RSA_NO_PADDING, size,
       {{ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS}}},
      {"unknown padding", Bytes(20, 1), 7, size, {{ERR_LIB_RSA, RSA_R_UNKNOWN_PADDING_TYPE}}},
      {"output buffer too small", Bytes(20, 1), RSA_PKCS1_PADDING, size - 1,
       {{ERR_LIB_RSA, RSA_R_OUTPUT_BUFFER_TOO_SMALL}}},
  };
  for (const Row& row : encrypt_rows) {
    SCOPED_TRACE(row.name);
    Bytes out(size);
    size_t len = 0;
    EXPECT_EQ(RSA_encrypt(rsa.get(), &len, out.data(), row.max_out, row.in.data(), row.in.size(),
                          row.padding),
              0);
    EXPECT_TRUE(t::ErrorsAre(row.errors));
    ERR_clear_error();
  }
  // The longest messages that fit, one byte shorter than the refused rows above.
  EXPECT_EQ(encrypt(rsa.get(), Bytes(size - 11, 1), RSA_PKCS1_PADDING).size(), size);
  EXPECT_EQ(encrypt(rsa.get(), Bytes(size - 42, 1), RSA_PKCS1_OAEP_PADDING).size(), size);

  // Keys without what the operation needs.
  Rsa public_only = t::make_rsa(k, t::kRsaPublic);
  EXPECT_FALSE(decrypt(public_only.get(), good, RSA_PKCS1_PADDING, &msg));
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_VALUE_MISSING});
  // Every part of the key but n, so the missing modulus alone must cause the refusal.
  Rsa no_n = t::make_rsa(k, t::kRsaAll & ~t::kRsaN);
  size_t len = 0;
  Bytes out(size);
  EXPECT_EQ(RSA_decrypt(no_n.get(), &len, out.data(), out.size(), good.data(), good.size(),
                        RSA_PKCS1_PADDING),
            0);
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_VALUE_MISSING});
  Rsa no_e = t::make_rsa(k, t::kRsaN);
  // The first three bytes of good serve as an arbitrary short plaintext; its content does not
  // matter, as the key is refused.
  EXPECT_EQ(RSA_encrypt(no_e.get(), &len, out.data(), out.size(), good.data(), 3,
                        RSA_PKCS1_PADDING),
            0);
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_VALUE_MISSING});
  Rsa even_e = t::make_rsa(k, t::kRsaN);
  // Hex 10000 is 65536, an even exponent. The key was made without e, so the assignment does not
  // overwrite a number it already holds.
  even_e->e = t::bn_from_hex("10000");
  EXPECT_EQ(RSA_encrypt(even_e.get(), &len, out.data(), out.size(), good.data(), 3,
                        RSA_PKCS1_PADDING),
            0);
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_BAD_E_VALUE});

  // Block type 2 always has eight or more nonzero padding bytes.
  for (int i = 0; i < 20; i++) {
    // The longest message leaves room for exactly eight padding bytes. The padding is random, so
    // one block could lack a zero by chance; 20 rounds look at 160 bytes.
    const Bytes ct = encrypt(rsa.get(), Bytes(size - 11, 0), RSA_PKCS1_PADDING);
    Bytes raw;
    // Decrypting without padding removal returns the whole block, which makes the padding itself
    // visible.
    ASSERT_TRUE(decrypt(rsa.get(), ct, RSA_NO_PADDING, &raw));
    EXPECT_EQ(raw[0], 0);
    EXPECT_EQ(raw[1], 2);
    for (size_t j = 2; j < 10; j++) EXPECT_NE(raw[j], 0) << j;
    // The message is all zeros, so a separator placed too early would show up in the loop above as
    // a zero among the padding bytes.
    EXPECT_EQ(raw[10], 0);
  }
}

// The block type 2 check sees the decrypted block as secret: memcheck sees nothing but the
// declassified verdict and, past it, the message length.
TEST_F(ConstantTimeRsaEncryption, BlockType2Check) {
  struct Case {
    std::vector<std::pair<size_t, uint8_t>> bytes;
    bool good;
  };
  for (const Case& c : {Case{{{0, 0}, {1, 2}, {50, 0}}, true},
                        Case{{{0, 0}, {1, 2}, {9, 0}}, false},
                        Case{{{0, 1}, {1, 2}, {50, 0}}, false},
                        Case{{{0, 0}, {1, 2}}, false}}) {
    // The check is called on a hand-made block, so no key is involved. The filler is nonzero,
    // leaving the listed zeros as the only possible separators.
    Bytes block(128, 0x33);
    for (const auto& [i, v] : c.bytes) block[i] = v;
    Bytes out(128);
    size_t len = 0;
    // Marked only after the block is complete, just before the check, so that everything computed
    // from it counts as secret.
    t::secret(block.data(), block.size());
    const int ok = rsa_padding_check_PKCS1_type_2(out.data(), &len, out.size(), block.data(),
                                                  block.size());
    // The verdict derives from secret bytes, so it must be declassified before the comparison
    // branches on it.
    EXPECT_EQ(t::declassify(ok), c.good ? 1 : 0);
    // Branches on the expected result, which is public, and not on the returned one.
    if (c.good) {
      t::declassify(out.data(), len);
      // The separator is at index 50, so the message starts at 51 and has 128 - 51 = 77 bytes.
      EXPECT_EQ(len, 77u);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + len), Bytes(77, 0x33));
    }
    ERR_clear_error();
  }
}

}  // namespace
