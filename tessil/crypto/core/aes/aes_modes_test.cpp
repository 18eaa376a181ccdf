// CBC (AES-NI and vector-permute) and XTS (AES-NI).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "tessil/crypto/core/aes/internal.hpp"
#include "tessil/test/cpu.hpp"
#include "tessil/test/guard.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/vectors.hpp"
#include "tessil/test/wycheproof.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::field_bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

// Both schedules of one key. CBC encryption runs the forward cipher and CBC decryption the inverse
// one, so each direction is given its own record.
struct Keys {
  AES_KEY enc, dec;
};

// Expands one key in both directions; a 24-byte key is passed as 192 bits. The checks are EXPECT
// because gtest's ASSERT macros need a function that returns void.
Keys hw_keys(const Bytes& key) {
  Keys k;
  EXPECT_EQ(aes_hw_set_encrypt_key(key.data(), int(key.size() * 8), &k.enc), 0);
  EXPECT_EQ(aes_hw_set_decrypt_key(key.data(), int(key.size() * 8), &k.dec), 0);
  return k;
}

// Runs five vector families at three key sizes, fifteen files in all. Each record is tested only
// in the direction named by its section header, which the reader stores under "[]".
TEST(AesniCbc, NistFilesBothWays) {
  TESSIL_REQUIRE_CPU(tessil_test::kAESNI);
  int checked = 0;
  for (const char* kind : {"GFSbox", "KeySbox", "VarKey", "VarTxt", "MMT"}) {
    for (const char* bits : {"128", "192", "256"}) {
      const std::string path = std::string("ciphers/AES/CBC/CBC") + kind + bits + ".rsp";
      for (const auto& r : tessil_test::read_rsp(path)) {
        const Bytes key = field_bytes(r, "KEY"), pt = field_bytes(r, "PLAINTEXT"), ct = field_bytes(r, "CIPHERTEXT");
        Bytes iv = field_bytes(r, "IV");
        // The IV is left non-const above because the CBC routine overwrites it with the chaining
        // value for a following call.
        const Keys k = hw_keys(key);
        Bytes out(pt.size());
        if (r.at("[]") == "[ENCRYPT]") {
          aes_hw_cbc_encrypt(pt.data(), out.data(), pt.size(), &k.enc, iv.data(), 1);
          EXPECT_EQ(to_hex(out), to_hex(ct)) << path << " COUNT " << r.at("COUNT");
        } else {
          aes_hw_cbc_encrypt(ct.data(), out.data(), ct.size(), &k.dec, iv.data(), 0);
          EXPECT_EQ(to_hex(out), to_hex(pt)) << path << " COUNT " << r.at("COUNT");
        }
        // This holds in both directions: encryption chains on the block it just produced,
        // decryption on the block it just consumed.
        EXPECT_EQ(to_hex(iv), to_hex(ct.data() + ct.size() - 16, 16));  // the last ciphertext block
        checked++;
      }
    }
  }
  // A floor on the count keeps the test from passing when the files yield few or no records.
  EXPECT_GT(checked, 1000);
}

// Checks the CBC routine against itself in several call patterns, then against the openssl command
// line. The generator has a fixed seed, so a failure repeats with the same data.
TEST(AesniCbc, RoundTripsSplitsInPlaceAndTheCommandLine) {
  TESSIL_REQUIRE_CPU(tessil_test::kAESNI);
  std::mt19937_64 rng(71);
  for (const size_t key_len : {16u, 24u, 32u}) {
    const Bytes key = tessil_test::random_bytes(rng, key_len);
    const Keys k = hw_keys(key);
    const Bytes iv0 = tessil_test::random_bytes(rng, 16);
    // One to seventeen blocks takes in single blocks, odd remainders and runs long enough for a
    // kernel that handles several blocks at a time.
    for (size_t blocks = 1; blocks <= 17; blocks++) {
      const Bytes pt = tessil_test::random_bytes(rng, 16 * blocks);
      Bytes ct(pt.size()), back(pt.size()), iv = iv0;
      aes_hw_cbc_encrypt(pt.data(), ct.data(), pt.size(), &k.enc, iv.data(), 1);
      EXPECT_EQ(to_hex(iv), to_hex(ct.data() + ct.size() - 16, 16));
      // The IV now holds the last ciphertext block, so it must be put back before decrypting from
      // the start.
      iv = iv0;
      aes_hw_cbc_encrypt(ct.data(), back.data(), ct.size(), &k.dec, iv.data(), 0);
      EXPECT_EQ(to_hex(back), to_hex(pt)) << blocks;
      EXPECT_EQ(to_hex(iv), to_hex(ct.data() + ct.size() - 16, 16));
      // Two calls continue one stream; in place equals separate buffers.
      const size_t half = 16 * (blocks / 2);
      Bytes split(pt.size());
      // For one block `half` is 0, so the first call is empty and must leave the IV as it was; for
      // seventeen the split is 8 and 9 blocks. The IV is not reset between the two calls, since it
      // carries the chain.
      iv = iv0;
      aes_hw_cbc_encrypt(pt.data(), split.data(), half, &k.enc, iv.data(), 1);
      aes_hw_cbc_encrypt(pt.data() + half, split.data() + half, pt.size() - half, &k.enc, iv.data(), 1);
      EXPECT_EQ(to_hex(split), to_hex(ct));
      Bytes inplace = ct;
      iv = iv0;
      // In-place decryption is the delicate case: each ciphertext block is needed to unchain the
      // next one, yet its place is overwritten with plaintext.
      aes_hw_cbc_encrypt(inplace.data(), inplace.data(), half, &k.dec, iv.data(), 0);
      aes_hw_cbc_encrypt(inplace.data() + half, inplace.data() + half, pt.size() - half, &k.dec, iv.data(), 0);
      EXPECT_EQ(to_hex(inplace), to_hex(pt)) << blocks;
    }
    Bytes iv = iv0;
    // A zero length must return without touching the null pointers or the IV.
    aes_hw_cbc_encrypt(nullptr, nullptr, 0, &k.enc, iv.data(), 1);
    EXPECT_EQ(iv, iv0);
    // The data is 21 whole blocks, 336 bytes, and -nopad stops openssl from appending a padding
    // block that would make its output 352.
    const Bytes data = tessil_test::random_bytes(rng, 16 * 21);
    const Bytes theirs = tessil_test::openssl_cli(
        {"enc", "-aes-" + std::to_string(key_len * 8) + "-cbc", "-nopad", "-K", to_hex(key), "-iv", to_hex(iv0)}, data);
    Bytes ours(data.size());
    iv = iv0;
    aes_hw_cbc_encrypt(data.data(), ours.data(), data.size(), &k.enc, iv.data(), 1);
    EXPECT_EQ(to_hex(ours), to_hex(theirs));
  }
}

// Whole blocks only: the bytes after the last whole block are never read or written.
TEST(Cbc, TrailingBytesAreLeftAloneOnBothImplementations) {
  std::mt19937_64 rng(72);
  const Bytes key = tessil_test::random_bytes(rng, 16);
  // One row per implementation, so the same body drives both through function pointers. `need`
  // names the processor feature that the row's code requires.
  struct Impl {
    const char* name;
    tessil_test::CpuFeature need;
    void (*cbc)(const uint8_t*, uint8_t*, size_t, const AES_KEY*, uint8_t*, int);
    int (*set_enc)(const uint8_t*, int, AES_KEY*);
    int (*set_dec)(const uint8_t*, int, AES_KEY*);
  };
  const Impl impls[] = {
      {"aesni", tessil_test::kAESNI, aes_hw_cbc_encrypt, aes_hw_set_encrypt_key, aes_hw_set_decrypt_key},
      {"vpaes", tessil_test::kSSSE3, vpaes_cbc_encrypt, vpaes_set_encrypt_key, vpaes_set_decrypt_key},
  };
  for (const auto& impl : impls) {
    // A missing feature skips just this row; the other implementation is still tested.
    if (!tessil_test::cpu_has(impl.need)) continue;
    AES_KEY e, d;
    impl.set_enc(key.data(), 128, &e);
    impl.set_dec(key.data(), 128, &d);
    // These lengths give 0, 2 and 2 whole blocks with 15, 1 and 15 bytes left over.
    for (const size_t len : {15u, 33u, 47u}) {
      const Bytes pt = tessil_test::random_bytes(rng, len);
      const Bytes iv0 = tessil_test::random_bytes(rng, 16);
      // in and out end at an inaccessible page.
      tessil_test::GuardedBuffer in(len), out(len);
      std::memcpy(in.data(), pt.data(), len);
      // The fill value makes a stray write into the tail visible, while the guard page catches an
      // access beyond the buffer.
      std::memset(out.data(), 0xee, len);
      Bytes iv = iv0;
      impl.cbc(in.data(), out.data(), len, &e, iv.data(), 1);
      const size_t whole = len / 16 * 16;
      for (size_t i = whole; i < len; i++) EXPECT_EQ(out.data()[i], 0xee) << impl.name;
      // With 15 bytes there is no block to chain from, so the IV must come back unchanged and
      // there is nothing to decrypt.
      if (whole == 0) {
        EXPECT_EQ(iv, iv0) << impl.name;
        continue;
      }
      EXPECT_EQ(to_hex(iv), to_hex(out.data() + whole - 16, 16)) << impl.name;
      Bytes back(len, 0xdd);
      const Bytes ct(out.data(), out.data() + whole);
      iv = iv0;
      impl.cbc(ct.data(), back.data(), whole, &d, iv.data(), 0);
      EXPECT_EQ(to_hex(back.data(), whole), to_hex(pt.data(), whole)) << impl.name;
      EXPECT_EQ(to_hex(iv), to_hex(ct.data() + whole - 16, 16)) << impl.name;  // the last input block
    }
  }
}

// XTS: key1 is the data key, key2 the tweak key.
struct XtsKeys {
  AES_KEY k1e, k1d, k2;
};
// Splits the key into equal halves: 64 bytes give two 256-bit keys, 32 bytes two 128-bit ones. The
// tweak half is expanded only for encryption, because XTS encrypts the tweak whichever way the
// data goes.
XtsKeys xts_keys(const Bytes& key) {
  XtsKeys k;
  const size_t half = key.size() / 2;
  const int bits = int(half * 8);
  EXPECT_EQ(aes_hw_set_encrypt_key(key.data(), bits, &k.k1e), 0);
  EXPECT_EQ(aes_hw_set_decrypt_key(key.data(), bits, &k.k1d), 0);
  EXPECT_EQ(aes_hw_set_encrypt_key(key.data() + half, bits, &k.k2), 0);
  return k;
}

TEST(AesniXts, NistFilesInBothTweakForms) {
  TESSIL_REQUIRE_CPU(tessil_test::kAESNI);
  int checked = 0;
  for (const char* form : {"tweak-128hexstr", "tweak-dataunitseqno"}) {
    for (const char* bits : {"128", "256"}) {
      const std::string path = std::string("ciphers/AES/XTS/") + form + "/XTSGenAES" + bits + ".rsp";
      for (const auto& r : tessil_test::read_rsp(path)) {
        // The length in these files is counted in bits, while the routines take bytes.
        if (std::stoul(r.at("DataUnitLen")) % 8 != 0) continue;  // not whole bytes
        Bytes iv(16, 0);
        if (r.count("i") != 0) {
          iv = field_bytes(r, "i");
        } else {
          // The sequence number becomes a little-endian tweak: 258 gives iv[0] = 2 and iv[1] = 1,
          // and the upper eight bytes stay zero.
          uint64_t seq = std::stoull(r.at("DataUnitSeqNumber"));
          for (int b = 0; b < 8; b++) iv[b] = uint8_t(seq >> (8 * b));
        }
        const Bytes key = field_bytes(r, "Key"), pt = field_bytes(r, "PT"), ct = field_bytes(r, "CT");
        const XtsKeys k = xts_keys(key);
        Bytes out(pt.size());
        const Bytes iv0 = iv;
        if (r.at("[]") == "[ENCRYPT]") {
          aes_hw_xts_encrypt(pt.data(), out.data(), pt.size(), &k.k1e, &k.k2, iv.data());
          EXPECT_EQ(to_hex(out), to_hex(ct)) << path << " COUNT " << r.at("COUNT");
        } else {
          aes_hw_xts_decrypt(ct.data(), out.data(), ct.size(), &k.k1d, &k.k2, iv.data());
          EXPECT_EQ(to_hex(out), to_hex(pt)) << path << " COUNT " << r.at("COUNT");
        }
        // Unlike CBC, XTS must leave the caller's IV alone; the tests below reuse one IV across
        // calls on that basis.
        EXPECT_EQ(iv, iv0);
        checked++;
      }
    }
  }
  EXPECT_GT(checked, 800);
}

TEST(AesniXts, Wycheproof) {
  TESSIL_REQUIRE_CPU(tessil_test::kAESNI);
  const auto doc = tessil_test::read_wycheproof("aes_xts_test.json");
  int checked = 0;
  for (const auto& g : doc["testGroups"]) {
    for (const auto& t : g["tests"]) {
      const Bytes key = from_hex(t["key"].get<std::string>()), msg = from_hex(t["msg"].get<std::string>()),
                  ct = from_hex(t["ct"].get<std::string>());
      Bytes iv = from_hex(t["iv"].get<std::string>());
      // A shorter IV is extended with zero bytes to the full 16-byte tweak.
      iv.resize(16, 0);
      // XTS is not defined below one block, so short messages are passed over along with the
      // vectors marked invalid.
      if (t["result"] == "invalid" || msg.size() < 16) continue;
      const XtsKeys k = xts_keys(key);
      Bytes out(msg.size());
      aes_hw_xts_encrypt(msg.data(), out.data(), msg.size(), &k.k1e, &k.k2, iv.data());
      EXPECT_EQ(to_hex(out), to_hex(ct)) << "tcId " << t["tcId"];
      aes_hw_xts_decrypt(ct.data(), out.data(), ct.size(), &k.k1d, &k.k2, iv.data());
      EXPECT_EQ(to_hex(out), to_hex(msg)) << "tcId " << t["tcId"];
      checked++;
    }
  }
  EXPECT_GT(checked, 100);
}

TEST(AesniXts, StealingLengthsGuardPagesAndShortInputs) {
  TESSIL_REQUIRE_CPU(tessil_test::kAESNI);
  std::mt19937_64 rng(73);
  for (const size_t key_len : {32u, 64u}) {
    const XtsKeys k = xts_keys(tessil_test::random_bytes(rng, key_len));
    const Bytes iv0 = tessil_test::random_bytes(rng, 16);
    // Lengths 16 and 32 are whole blocks and the others need ciphertext stealing: 17 leaves a
    // one-byte tail, 31 a fifteen-byte one.
    for (size_t len = 16; len <= 40; len++) {
      const Bytes pt = tessil_test::random_bytes(rng, len);
      tessil_test::GuardedBuffer in(len), out(len), back(len);
      std::memcpy(in.data(), pt.data(), len);
      Bytes iv = iv0;
      aes_hw_xts_encrypt(in.data(), out.data(), len, &k.k1e, &k.k2, iv.data());
      // The same input from ordinary memory must give the same bytes, so the result cannot depend
      // on where the buffers lie.
      Bytes again(len);
      aes_hw_xts_encrypt(pt.data(), again.data(), len, &k.k1e, &k.k2, iv.data());
      EXPECT_EQ(to_hex(again), to_hex(out.data(), len)) << len;
      aes_hw_xts_decrypt(out.data(), back.data(), len, &k.k1d, &k.k2, iv.data());
      EXPECT_EQ(to_hex(back.data(), len), to_hex(pt)) << len;
      EXPECT_EQ(iv, iv0);
      // Stealing in place mixes the last two blocks while their input is being overwritten, so it
      // gets its own check.
      Bytes inplace = pt;
      aes_hw_xts_encrypt(inplace.data(), inplace.data(), len, &k.k1e, &k.k2, iv.data());
      EXPECT_EQ(to_hex(inplace), to_hex(out.data(), len)) << len;
    }
    // Below one block nothing is read or written: a 15-byte call on 1-byte buffers that end at
    // an inaccessible page.
    tessil_test::GuardedBuffer in(1), out(1);
    // A write to the single byte would change this marker, and an access past it would hit the
    // guard page.
    out.data()[0] = 0x42;
    aes_hw_xts_encrypt(in.data(), out.data(), 15, &k.k1e, &k.k2, iv0.data());
    aes_hw_xts_decrypt(in.data(), out.data(), 15, &k.k1d, &k.k2, iv0.data());
    EXPECT_EQ(out.data()[0], 0x42);
  }
}

TEST(AesniXts, AgreesWithPythonCryptography) {
  TESSIL_REQUIRE_CPU(tessil_test::kAESNI);
  std::mt19937_64 rng(74);
  std::ostringstream cases;
  struct Case {
    Bytes key, tweak, pt;
  };
  std::vector<Case> ours;
  // Even cases use 64-byte keys and odd ones 32-byte keys; plaintexts run from 16 to 615 bytes.
  // Braced initialisers are evaluated left to right, so the random draws keep a fixed order.
  for (int i = 0; i < 24; i++) {
    Case c{tessil_test::random_bytes(rng, i % 2 ? 32 : 64), tessil_test::random_bytes(rng, 16),
           tessil_test::random_bytes(rng, 16 + rng() % 600)};
    // python3-cryptography refuses equal key halves; random halves differ.
    cases << to_hex(c.key) << " " << to_hex(c.tweak) << " " << to_hex(c.pt) << "\n";
    ours.push_back(c);
  }
  const std::string text = tessil_test::python_output(
      "import sys\n"
      "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
      "for line in open(sys.argv[1]):\n"
      "  k,t,p=[bytes.fromhex(x) for x in line.split()]\n"
      "  e=Cipher(algorithms.AES(k), modes.XTS(t)).encryptor()\n"
      "  print((e.update(p)+e.finalize()).hex())\n",
      cases.str());
  std::istringstream lines(text);
  for (const auto& c : ours) {
    std::string theirs;
    // The script prints one line per case in input order. ASSERT ends the test at the first
    // missing line.
    ASSERT_TRUE(lines >> theirs);
    const XtsKeys k = xts_keys(c.key);
    Bytes out(c.pt.size());
    aes_hw_xts_encrypt(c.pt.data(), out.data(), c.pt.size(), &k.k1e, &k.k2, c.tweak.data());
    EXPECT_EQ(to_hex(out), theirs);
  }
}

}  // namespace
