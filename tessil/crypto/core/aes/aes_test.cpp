/*
 * Runs three AES implementations (AES-NI, vector-permute and bitsliced) through one table of
 * function pointers and compares them with published vectors, with each other and with the openssl
 * command line. Parameterised tests take one table entry at a time, expand a key with that entry's
 * own setup function, then feed the record to the same entry's block or counter function. Separate
 * tests call the AES-NI routines directly, compare raw key schedules, and check which
 * implementation the public functions select. The last group marks keys and data as undefined for
 * memcheck and looks only at how the code executes, not at its output.
 */
#include "tessil/crypto/core/aes/aes.hpp"

#include <gtest/gtest.h>
#include <valgrind/memcheck.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tessil/crypto/core/aes/internal.hpp"
#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil/test/cpu.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/vectors.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

// One AES implementation, called directly.
struct AesImpl {
  const char* name;
  // An empty list means the implementation has no CPU requirement, as with the bitsliced entry.
  std::vector<tessil_test::CpuFeature> needs;
  // Key lengths are passed in bits here, while the tests hold keys as byte strings and multiply by
  // 8.
  int (*set_encrypt_key)(const uint8_t*, unsigned, AES_KEY*);
  int (*set_decrypt_key)(const uint8_t*, unsigned, AES_KEY*);
  block128_f encrypt;
  block128_f decrypt;
  // Takes a count of 16-byte blocks, not bytes, so a partial last block is the caller's job.
  ctr128_f ctr;
  // Nk is the key length in 32-bit words. A 16-byte key has Nk = 4, so `rounds` is 4 + 5 = 9 in an
  // AES-NI record and 4 + 6 = 10 in a bitsliced one. The records therefore differ even where the
  // round keys agree.
  unsigned rounds_over_nk;  // rounds - Nk: 5 for AES-NI and vector-permute, 6 for bitsliced
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AesImpl. Without it a parameter would be printed as raw bytes.
void PrintTo(const AesImpl& impl, std::ostream* os) { *os << impl.name; }

// The table is a function-local static, built on first use, so test registration during static
// initialisation can't see it half made. The lambdas turn the unsigned bit count into the int
// those setup functions are given; having no captures, they convert to plain function pointers.
// The bitsliced functions fit the fields directly.
const std::vector<AesImpl>& aes_impls() {
  static const std::vector<AesImpl> impls = {
      {"aesni",
       {tessil_test::kAESNI},
       [](const uint8_t* k, unsigned b, AES_KEY* a) { return aes_hw_set_encrypt_key(k, int(b), a); },
       [](const uint8_t* k, unsigned b, AES_KEY* a) { return aes_hw_set_decrypt_key(k, int(b), a); },
       aes_hw_encrypt, aes_hw_decrypt, aes_hw_ctr32_encrypt_blocks, 5},
      {"vpaes",
       {tessil_test::kSSSE3},
       [](const uint8_t* k, unsigned b, AES_KEY* a) { return vpaes_set_encrypt_key(k, int(b), a); },
       [](const uint8_t* k, unsigned b, AES_KEY* a) { return vpaes_set_decrypt_key(k, int(b), a); },
       vpaes_encrypt, vpaes_decrypt, vpaes_ctr32_encrypt_blocks, 5},
      {"bitsliced", {}, aes_nohw_set_encrypt_key, aes_nohw_set_decrypt_key, aes_nohw_encrypt,
       aes_nohw_decrypt, aes_nohw_ctr32_encrypt_blocks, 6},
  };
  return impls;
}

// Fixture for the tests that run once per table entry. The helpers expand keys with the current
// entry's setup functions, so a record always matches the block functions taken from the same
// GetParam().
class AesImplTest : public ::testing::TestWithParam<AesImpl> {
 protected:
  void SetUp() override {
    for (const auto& f : GetParam().needs) TESSIL_REQUIRE_CPU(f);
  }
  AES_KEY enc_key(const Bytes& key) {
    AES_KEY k;
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void. A 24-byte key is passed as 24 * 8 = 192 bits.
    EXPECT_EQ(GetParam().set_encrypt_key(key.data(), unsigned(key.size() * 8), &k), 0);
    return k;
  }
  AES_KEY dec_key(const Bytes& key) {
    AES_KEY k;
    EXPECT_EQ(GetParam().set_decrypt_key(key.data(), unsigned(key.size() * 8), &k), 0);
    return k;
  }
};

// For tests that loop over the whole table themselves and pass over entries this CPU can't run. An
// empty list gives true.
bool has_all(const std::vector<tessil_test::CpuFeature>& needs) {
  for (const auto& f : needs) {
    if (!tessil_test::cpu_has(f)) return false;
  }
  return true;
}

// The name becomes part of the test name, so names in the table must be unique and limited to
// characters GoogleTest accepts there, such as letters and digits.
std::string aes_impl_name(const ::testing::TestParamInfo<AesImpl>& info) { return info.param.name; }

// FIPS 197 appendix C.
struct Fips197 {
  // Hex text whose length also selects the key size: 32, 48 or 64 digits for 128, 192 or 256 bits.
  const char* key;
  const char* ct;
};
// One plaintext serves the three key sizes. The hex constants are lower case because they are
// compared as text with the output of to_hex.
constexpr const char* kFipsPlain = "00112233445566778899aabbccddeeff";
const Fips197 kFips197[] = {
    {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "8ea2b7ca516745bfeafc49904b496089"},
};

TEST_P(AesImplTest, Fips197BothDirections) {
  for (const auto& v : kFips197) {
    const Bytes key = from_hex(v.key), pt = from_hex(kFipsPlain), ct = from_hex(v.ct);
    AES_KEY ek = enc_key(key), dk = dec_key(key);
    // For the 32-byte key this expects 8 + 5 = 13 or 8 + 6 = 14, depending on the entry.
    EXPECT_EQ(ek.rounds, key.size() / 4 + GetParam().rounds_over_nk);
    uint8_t out[16];
    GetParam().encrypt(pt.data(), out, &ek);
    EXPECT_EQ(to_hex(out, 16), v.ct);
    GetParam().decrypt(ct.data(), out, &dk);
    EXPECT_EQ(to_hex(out, 16), kFipsPlain);
    // In place.
    std::memcpy(out, pt.data(), 16);
    // Input and output are the same buffer here, so an implementation that wrote output before it
    // had read the whole block would fail.
    GetParam().encrypt(out, out, &ek);
    EXPECT_EQ(to_hex(out, 16), v.ct);
  }
}

TEST_P(AesImplTest, NistEcbFiles) {
  int checked = 0;
  for (const char* kind : {"GFSbox", "KeySbox", "VarKey", "VarTxt", "MMT"}) {
    for (const char* bits : {"128", "192", "256"}) {
      const std::string path = std::string("ciphers/AES/ECB/ECB") + kind + bits + ".rsp";
      for (const auto& r : tessil_test::read_rsp(path)) {
        const Bytes key = tessil_test::field_bytes(r, "KEY"), pt = tessil_test::field_bytes(r, "PLAINTEXT"), ct = tessil_test::field_bytes(r, "CIPHERTEXT");
        ASSERT_EQ(pt.size(), ct.size());
        // The reader keeps the bracketed section heading under the key "[]". A record outside the
        // ENCRYPT section is run as decryption.
        const bool encrypt = r.at("[]") == "[ENCRYPT]";
        AES_KEY k = encrypt ? enc_key(key) : dec_key(key);
        Bytes out(pt.size());
        // ECB blocks are independent, so longer messages are handled one block at a time. Each
        // call reads and writes 16 bytes, which requires the record length to be a multiple of 16.
        for (std::size_t i = 0; i < pt.size(); i += 16) {
          if (encrypt) {
            GetParam().encrypt(pt.data() + i, out.data() + i, &k);
          } else {
            GetParam().decrypt(ct.data() + i, out.data() + i, &k);
          }
        }
        EXPECT_EQ(to_hex(out), to_hex(encrypt ? ct : pt)) << path << " COUNT " << r.at("COUNT");
        checked++;
      }
    }
  }
  // Guards against an empty pass: if the files yielded few or no records, the loops above would
  // report no mismatch.
  EXPECT_GT(checked, 1000);
}

TEST_P(AesImplTest, CtrFiles) {
  int checked = 0;
  for (const char* bits : {"128", "192", "256"}) {
    const std::string path = std::string("ciphers/AES/CTR/aes-") + bits + "-ctr.txt";
    for (const auto& r : tessil_test::read_rsp(path)) {
      const Bytes key = tessil_test::field_bytes(r, "KEY"), iv = tessil_test::field_bytes(r, "IV"), pt = tessil_test::field_bytes(r, "PLAINTEXT"),
                  ct = tessil_test::field_bytes(r, "CIPHERTEXT");
      AES_KEY k = enc_key(key);
      // Whole blocks through the CTR function, a last partial block from one more counter.
      Bytes out(pt.size());
      // For a 36-byte message, blocks is 2: the counter function covers bytes 0-31, and bytes
      // 32-35 are XORed with the first four keystream bytes made from counter + 2.
      const std::size_t blocks = pt.size() / 16;
      GetParam().ctr(pt.data(), out.data(), blocks, &k, iv.data());
      if (pt.size() % 16 != 0) {
        uint8_t ctr[16], ks[16];
        std::memcpy(ctr, iv.data(), 16);
        ctr[15] = uint8_t(ctr[15] + blocks);  // the files' counters start low and never carry
        GetParam().encrypt(ctr, ks, &k);
        for (std::size_t i = blocks * 16; i < pt.size(); i++) out[i] = pt[i] ^ ks[i - blocks * 16];
      }
      EXPECT_EQ(to_hex(out), to_hex(ct)) << path << " COUNT " << r.at("COUNT");
      checked++;
    }
  }
  EXPECT_GE(checked, 9);
}

// The counter lives in bytes 12-15 only: it wraps without carrying, and ivec is not written.
TEST_P(AesImplTest, CounterWrapsInsideTheLastFourBytes) {
  struct Case {
    uint32_t start;
    std::size_t blocks;
  };
  // The first case uses counters 0xfffffffe, 0xffffffff, 0, so it wraps before its third block.
  // The second wraps after six blocks and the third after four, which puts the wrap at different
  // places within a run. The last uses the highest counter for a single block and never reaches
  // zero.
  const Case cases[] = {{0xfffffffe, 3}, {0xfffffffa, 8}, {0xfffffffc, 9}, {0xffffffff, 1}};
  // A fixed seed gives the same keys and data on every run, so a failure can be repeated.
  std::mt19937_64 rng(1);
  for (const std::size_t key_len : {16u, 24u, 32u}) {
    const Bytes key = tessil_test::random_bytes(rng, key_len);
    AES_KEY k = enc_key(key);
    for (const auto& c : cases) {
      Bytes iv = tessil_test::random_bytes(rng, 16);
      // Stores the counter big-endian: 0xfffffffe becomes ff ff ff fe in bytes 12 to 15.
      for (int b = 0; b < 4; b++) iv[12 + b] = uint8_t(c.start >> (24 - 8 * b));
      const Bytes iv_before = iv;
      const Bytes in = tessil_test::random_bytes(rng, 16 * c.blocks);
      Bytes out(in.size());
      GetParam().ctr(in.data(), out.data(), c.blocks, &k, iv.data());
      EXPECT_EQ(iv, iv_before);
      for (std::size_t j = 0; j < c.blocks; j++) {
        uint8_t block[16], ks[16];
        std::memcpy(block, iv.data(), 12);
        // Unsigned 32-bit addition wraps by definition, so 0xfffffffe + 2 is 0. Bytes 0-11 are
        // copied from the IV unchanged, so a carry into byte 11 would show up as a mismatch.
        const uint32_t ctr = c.start + uint32_t(j);
        for (int b = 0; b < 4; b++) block[12 + b] = uint8_t(ctr >> (24 - 8 * b));
        GetParam().encrypt(block, ks, &k);
        for (int b = 0; b < 16; b++) {
          ASSERT_EQ(out[16 * j + b], in[16 * j + b] ^ ks[b]) << "block " << j;
        }
      }
    }
  }
}

TEST_P(AesImplTest, CtrOfAnyBlockCountEqualsBlockByBlock) {
  std::mt19937_64 rng(2);
  for (const std::size_t key_len : {16u, 24u, 32u}) {
    AES_KEY k = enc_key(tessil_test::random_bytes(rng, key_len));
    Bytes iv = tessil_test::random_bytes(rng, 16);
    iv[15] = 0;  // keep clear of any carry
    const Bytes in = tessil_test::random_bytes(rng, 16 * 17);
    // Each count from 1 to 17 is tried so that differing mixes of wide passes and leftover blocks
    // are reached. The buffers always hold 17 blocks, and only the first 16 * blocks bytes are
    // compared.
    for (std::size_t blocks = 1; blocks <= 17; blocks++) {
      Bytes all(in.size()), one(in.size());
      GetParam().ctr(in.data(), all.data(), blocks, &k, iv.data());
      for (std::size_t j = 0; j < blocks; j++) {
        Bytes ivj = iv;
        ivj[15] = uint8_t(iv[15] + j);
        if (ivj[15] < iv[15]) ivj[14]++;
        // The expected output comes from the same function, one block per call with the counter
        // advanced by hand. This checks that batching changes nothing; correctness against outside
        // vectors is left to the other tests.
        GetParam().ctr(in.data() + 16 * j, one.data() + 16 * j, 1, &k, ivj.data());
      }
      EXPECT_EQ(to_hex(all.data(), 16 * blocks), to_hex(one.data(), 16 * blocks)) << blocks;
      // In place.
      Bytes inplace = in;
      GetParam().ctr(inplace.data(), inplace.data(), blocks, &k, iv.data());
      EXPECT_EQ(to_hex(inplace.data(), 16 * blocks), to_hex(all.data(), 16 * blocks));
    }
    // A count of zero must write nothing, so the fill pattern has to survive.
    Bytes untouched(32, 0xab);
    GetParam().ctr(in.data(), untouched.data(), 0, &k, iv.data());
    EXPECT_EQ(untouched, Bytes(32, 0xab));
  }
}

TEST_P(AesImplTest, AgreesWithTheOtherImplementationsOnRandomInput) {
  std::mt19937_64 rng(3);
  for (int trial = 0; trial < 30; trial++) {
    for (const std::size_t key_len : {16u, 24u, 32u}) {
      const Bytes key = tessil_test::random_bytes(rng, key_len);
      const Bytes block = tessil_test::random_bytes(rng, 16);
      AES_KEY ref;
      // The bitsliced code is the reference because it needs no CPU feature and so can run beside
      // either of the others.
      ASSERT_EQ(aes_nohw_set_encrypt_key(key.data(), unsigned(key_len * 8), &ref), 0);
      uint8_t want[16], got[16], back[16];
      aes_nohw_encrypt(block.data(), want, &ref);
      AES_KEY ek = enc_key(key), dk = dec_key(key);
      GetParam().encrypt(block.data(), got, &ek);
      EXPECT_EQ(to_hex(got, 16), to_hex(want, 16));
      // Decrypts this entry's own ciphertext with its own decryption schedule. For the bitsliced
      // entry, whose encryption is also the reference, this round trip is the part that adds a
      // check.
      GetParam().decrypt(got, back, &dk);
      EXPECT_EQ(to_hex(back, 16), to_hex(block));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(All, AesImplTest, ::testing::ValuesIn(aes_impls()), aes_impl_name);

// The openssl command line as an oracle for ECB and CTR (its CTR counter runs through all 128
// bits, so the IVs keep their low 32 bits away from the wrap).
TEST(AesOpenssl, EcbAndCtrAgreeWithTheCommandLine) {
  std::mt19937_64 rng(4);
  for (const std::size_t key_len : {16u, 24u, 32u}) {
    const Bytes key = tessil_test::random_bytes(rng, key_len);
    Bytes iv = tessil_test::random_bytes(rng, 16);
    // Caps the low 32 bits at 0x10ffffff. The data is 37 blocks, so the counter rises by at most
    // 36 and neither way of counting wraps.
    iv[12] = 0x10;
    const Bytes data = tessil_test::random_bytes(rng, 16 * 37);
    const std::string bits = std::to_string(key_len * 8);
    // Without -nopad the tool would append a whole padding block to the ECB output, and the
    // lengths would differ. CTR is a stream mode and needs no such option.
    const Bytes ecb = tessil_test::openssl_cli({"enc", "-aes-" + bits + "-ecb", "-nopad", "-K", to_hex(key)}, data);
    const Bytes ctr =
        tessil_test::openssl_cli({"enc", "-aes-" + bits + "-ctr", "-K", to_hex(key), "-iv", to_hex(iv)}, data);
    for (const auto& impl : aes_impls()) {
      // The tool runs once per key size and mode, and its output is then compared with each
      // implementation this CPU supports.
      if (!has_all(impl.needs)) continue;
      AES_KEY k;
      ASSERT_EQ(impl.set_encrypt_key(key.data(), unsigned(key_len * 8), &k), 0);
      Bytes out(data.size());
      for (std::size_t i = 0; i < data.size(); i += 16) impl.encrypt(&data[i], &out[i], &k);
      EXPECT_EQ(to_hex(out), to_hex(ecb)) << impl.name;
      impl.ctr(data.data(), out.data(), data.size() / 16, &k, iv.data());
      EXPECT_EQ(to_hex(out), to_hex(ctr)) << impl.name;
    }
  }
}

TEST(AesKeySchedule, BothAesniFormsAndTheBitslicedExpansionWriteTheSameBytes) {
  TESSIL_REQUIRE_CPU(tessil_test::kAESNI, tessil_test::kAVX);
  std::mt19937_64 rng(5);
  for (int trial = 0; trial < 20; trial++) {
    for (const int bits : {128, 192, 256}) {
      const Bytes key = tessil_test::random_bytes(rng, bits / 8);
      AES_KEY a, b, c;
      // The comparisons below cover the whole rd_key array, but a short key fills only part of it:
      // AES-128 has 11 round keys, AES-256 has 15. Zeroing first makes the unused tail equal in
      // the three records.
      std::memset(&a, 0, sizeof a);
      std::memset(&b, 0, sizeof b);
      std::memset(&c, 0, sizeof c);
      // Both expansion forms return the round count in the AES-NI convention: 9, 11 or 13 for 128,
      // 192 or 256 bits.
      EXPECT_EQ(aes_hw_expand_key_keygenassist(key.data(), bits, &a), unsigned(bits / 32 + 5));
      EXPECT_EQ(aes_hw_expand_key_shuffle(key.data(), bits, &b), unsigned(bits / 32 + 5));
      ASSERT_EQ(aes_nohw_set_encrypt_key(key.data(), unsigned(bits), &c), 0);
      EXPECT_EQ(0, std::memcmp(a.rd_key, b.rd_key, sizeof a.rd_key)) << bits;
      // Only rd_key is compared, since the bitsliced record keeps a `rounds` value one higher than
      // the AES-NI one.
      EXPECT_EQ(0, std::memcmp(a.rd_key, c.rd_key, sizeof a.rd_key)) << bits;
    }
  }
}

TEST(AesKeySchedule, AesniDecryptionScheduleReversesTheEncryptionOne) {
  TESSIL_REQUIRE_CPU(tessil_test::kAESNI);
  std::mt19937_64 rng(6);
  for (const int bits : {128, 192, 256}) {
    const Bytes key = tessil_test::random_bytes(rng, bits / 8);
    AES_KEY e, d;
    ASSERT_EQ(aes_hw_set_encrypt_key(key.data(), bits, &e), 0);
    ASSERT_EQ(aes_hw_set_decrypt_key(key.data(), bits, &d), 0);
    // Index of the last round key. With a 128-bit key `rounds` is 9, so nr is 10 and the last key
    // starts at word 40 of rd_key.
    const unsigned nr = e.rounds + 1;
    EXPECT_EQ(d.rounds, e.rounds);
    // Only the two end keys are plain copies in swapped positions. The AESDEC instruction expects
    // the keys between them to have gone through InvMixColumns, so those are not compared with the
    // encryption schedule.
    EXPECT_EQ(0, std::memcmp(d.rd_key, e.rd_key + 4 * nr, 16));
    EXPECT_EQ(0, std::memcmp(d.rd_key + 4 * nr, e.rd_key, 16));
  }
}

TEST(AesKeySchedule, BadLengthsAndNullPointersLeaveTheRecordUntouched) {
  // 64 bytes covers the longest length tried, 512 bits.
  const Bytes key(64, 0x42);
  for (const unsigned bits : {0u, 64u, 127u, 129u, 200u, 512u}) {
    AES_KEY k;
    // A known fill makes a partial write visible. The whole record is compared, `rounds` included.
    std::memset(&k, 0x5a, sizeof k);
    EXPECT_EQ(AES_set_encrypt_key(key.data(), bits, &k), -2) << bits;
    EXPECT_EQ(AES_set_decrypt_key(key.data(), bits, &k), -2) << bits;
    AES_KEY untouched;
    std::memset(&untouched, 0x5a, sizeof untouched);
    EXPECT_EQ(0, std::memcmp(&k, &untouched, sizeof k));
    // The bitsliced function reports a bad length as 1, while the public functions return -2.
    // Callers can rely only on zero meaning success across both.
    EXPECT_EQ(aes_nohw_set_encrypt_key(key.data(), bits, &k), 1);
    EXPECT_EQ(0, std::memcmp(&k, &untouched, sizeof k));
  }
  for (const unsigned bits : {128u, 192u, 256u}) {
    AES_KEY k;
    EXPECT_EQ(AES_set_encrypt_key(key.data(), bits, &k), 0);
    EXPECT_EQ(AES_set_decrypt_key(key.data(), bits, &k), 0);
  }
  // An ordinary condition, so the portable checks above run on every CPU.
  if (tessil_test::cpu_has(tessil_test::kAESNI)) {
    AES_KEY k;
    std::memset(&k, 0x5a, sizeof k);
    // The AES-NI setup returns -1 for a null key or record and -2 for an unsupported length. One
    // comparison at the end covers the calls that were given k.
    EXPECT_EQ(aes_hw_set_encrypt_key(nullptr, 128, &k), -1);
    EXPECT_EQ(aes_hw_set_encrypt_key(key.data(), 128, nullptr), -1);
    EXPECT_EQ(aes_hw_set_decrypt_key(nullptr, 128, &k), -1);
    EXPECT_EQ(aes_hw_set_encrypt_key(key.data(), 100, &k), -2);
    EXPECT_EQ(aes_hw_set_decrypt_key(key.data(), 100, &k), -2);
    AES_KEY untouched;
    std::memset(&untouched, 0x5a, sizeof untouched);
    EXPECT_EQ(0, std::memcmp(&k, &untouched, sizeof k));
  }
}

TEST(AesniEcb, AnyBlockCountAgreesWithSingleBlocksAndTrailingBytesAreIgnored) {
  TESSIL_REQUIRE_CPU(tessil_test::kAESNI);
  std::mt19937_64 rng(7);
  for (const int bits : {128, 192, 256}) {
    const Bytes key = tessil_test::random_bytes(rng, bits / 8);
    AES_KEY e, d;
    ASSERT_EQ(aes_hw_set_encrypt_key(key.data(), bits, &e), 0);
    ASSERT_EQ(aes_hw_set_decrypt_key(key.data(), bits, &d), 0);
    const Bytes in = tessil_test::random_bytes(rng, 16 * 17);
    for (std::size_t blocks = 1; blocks <= 17; blocks++) {
      // One byte longer than the data, so that even at 17 blocks there is a filler byte after the
      // output to show an overrun.
      Bytes ecb(in.size() + 1, 0xee), single(in.size());
      // The length is in bytes here, unlike the counter functions. The last argument selects the
      // direction, 1 to encrypt and 0 to decrypt, and the schedule must match it.
      aes_hw_ecb_encrypt(in.data(), ecb.data(), 16 * blocks, &e, 1);
      for (std::size_t j = 0; j < blocks; j++) aes_hw_encrypt(&in[16 * j], &single[16 * j], &e);
      EXPECT_EQ(to_hex(ecb.data(), 16 * blocks), to_hex(single.data(), 16 * blocks)) << blocks;
      EXPECT_EQ(ecb[16 * blocks], 0xee);
      Bytes back(in.size());
      aes_hw_ecb_encrypt(ecb.data(), back.data(), 16 * blocks, &d, 0);
      EXPECT_EQ(to_hex(back.data(), 16 * blocks), to_hex(in.data(), 16 * blocks)) << blocks;
    }
    Bytes out(32, 0xcc);
    // 17 bytes hold one whole block and one spare byte: the block is encrypted and out[16] keeps
    // its filler. Below, 15 bytes hold no whole block, so nothing is written.
    aes_hw_ecb_encrypt(in.data(), out.data(), 17, &e, 1);
    EXPECT_EQ(out[16], 0xcc);
    uint8_t want[16];
    aes_hw_encrypt(in.data(), want, &e);
    EXPECT_EQ(to_hex(out.data(), 16), to_hex(want, 16));
    Bytes none(16, 0xcc);
    aes_hw_ecb_encrypt(in.data(), none.data(), 15, &e, 1);
    EXPECT_EQ(none, Bytes(16, 0xcc));
  }
}

TEST(Aes, CtrSetKeyWithoutGcmOnlyExpandsTheKey) {
  const Bytes key = from_hex(kFips197[0].key);
  AES_KEY k;
  // This function takes the key length in bytes, not bits. Both pointers after the record may be
  // null, and asking for the block function must not change which counter function is returned.
  const ctr128_f ctr = aes_ctr_set_key(&k, nullptr, nullptr, key.data(), key.size());
  ASSERT_NE(ctr, nullptr);
  block128_f block = nullptr;
  AES_KEY k2;
  EXPECT_EQ(aes_ctr_set_key(&k2, nullptr, &block, key.data(), key.size()), ctr);
  ASSERT_NE(block, nullptr);
  uint8_t out[16];
  // The temporary plaintext lives until the end of the full expression, so its data pointer stays
  // valid during the call.
  block(from_hex(kFipsPlain).data(), out, &k2);
  EXPECT_EQ(to_hex(out, 16), kFips197[0].ct);
}

// Run again under each capability mask: the front's choice shows in `rounds`.
TEST(DispatchAes, FrontChoosesByTheCapabilityWords) {
  // The condition groups as (AES-NI or SSSE3) ? 5 : 6. For a 16-byte key the front must then leave
  // 9 or 10 in `rounds`.
  const unsigned nk_offset = CRYPTO_is_AESNI_capable() || CRYPTO_is_SSSE3_capable() ? 5 : 6;
  for (const auto& v : kFips197) {
    const Bytes key = from_hex(v.key), pt = from_hex(kFipsPlain), ct = from_hex(v.ct);
    AES_KEY e, d;
    ASSERT_EQ(AES_set_encrypt_key(key.data(), unsigned(key.size() * 8), &e), 0);
    ASSERT_EQ(AES_set_decrypt_key(key.data(), unsigned(key.size() * 8), &d), 0);
    EXPECT_EQ(e.rounds, key.size() / 4 + nk_offset);
    EXPECT_EQ(d.rounds, key.size() / 4 + nk_offset);
    uint8_t out[16];
    AES_encrypt(pt.data(), out, &e);
    EXPECT_EQ(to_hex(out, 16), v.ct);
    AES_ecb_encrypt(ct.data(), out, &d, AES_DECRYPT);
    EXPECT_EQ(to_hex(out, 16), kFipsPlain);
    AES_ecb_encrypt(out, out, &e, AES_ENCRYPT);
    EXPECT_EQ(to_hex(out, 16), v.ct);

    AES_KEY c;
    block128_f block = nullptr;
    const ctr128_f ctr = aes_ctr_set_key(&c, nullptr, &block, key.data(), key.size());
    EXPECT_EQ(c.rounds, key.size() / 4 + nk_offset);
    // AES-NI takes precedence over SSSE3 when both are reported, so the order of these branches
    // matters.
    if (CRYPTO_is_AESNI_capable()) {
      EXPECT_EQ(ctr, &aes_hw_ctr32_encrypt_blocks);
      EXPECT_EQ(block, &aes_hw_encrypt);
    } else if (CRYPTO_is_SSSE3_capable()) {
      EXPECT_EQ(ctr, &vpaes_ctr32_encrypt_blocks);
      EXPECT_EQ(block, &vpaes_encrypt);
    } else {
      EXPECT_EQ(ctr, &aes_nohw_ctr32_encrypt_blocks);
      EXPECT_EQ(block, &aes_nohw_encrypt);
    }
    // Uses the returned block function with the record filled by the same call; the two belong
    // together because the implementations differ in their records.
    block(pt.data(), out, &c);
    EXPECT_EQ(to_hex(out, 16), v.ct);
  }
}

// Under memcheck (a CTest entry) the key and data are marked undefined: a branch or an address
// that depended on them would be reported.
template <typename F>
void run_with_secret_inputs(std::initializer_list<std::pair<void*, std::size_t>> secrets, F f) {
  // Undefined state spreads to whatever is computed from these bytes, so f has to mark its own
  // results defined before they are used elsewhere. Outside Valgrind these requests have no effect
  // and f simply runs.
  for (auto [p, n] : secrets) (void)VALGRIND_MAKE_MEM_UNDEFINED(p, n);
  f();
  for (auto [p, n] : secrets) (void)VALGRIND_MAKE_MEM_DEFINED(p, n);
}

TEST(ConstantTimeAes, BitslicedKeySetupBlockAndCtr) {
  for (const unsigned bits : {128u, 192u, 256u}) {
    // The key array is sized for 256 bits and shorter keys use a prefix. The length in `bits`
    // stays defined, so branching on the key size or round count is allowed.
    uint8_t key[32], in[16 * 9], out[16 * 9], iv[16];
    std::memset(key, 0x11, sizeof key);
    std::memset(in, 0x22, sizeof in);
    std::memset(iv, 0x33, sizeof iv);
    AES_KEY k;
    // The record inherits undefined state from the key, so the block and counter calls are checked
    // against secret round keys too. The outputs are marked defined only after the last call;
    // doing it sooner would hide a dependence in the calls that follow.
    run_with_secret_inputs({{key, sizeof key}, {in, sizeof in}, {iv, sizeof iv}}, [&] {
      (void)aes_nohw_set_encrypt_key(key, bits, &k);
      aes_nohw_encrypt(in, out, &k);
      aes_nohw_decrypt(in, out, &k);
      aes_nohw_ctr32_encrypt_blocks(in, out, 9, &k, iv);
      (void)VALGRIND_MAKE_MEM_DEFINED(out, sizeof out);
      (void)VALGRIND_MAKE_MEM_DEFINED(&k, sizeof k);
    });
  }
}

TEST(ConstantTimeAes, VectorPermuteKeySetupBlockCbcAndCtr) {
  TESSIL_REQUIRE_CPU(tessil_test::kSSSE3);
  for (const int bits : {128, 192, 256}) {
    uint8_t key[32], in[16 * 5], out[16 * 5], iv[16];
    std::memset(key, 0x11, sizeof key);
    std::memset(in, 0x22, sizeof in);
    std::memset(iv, 0x33, sizeof iv);
    AES_KEY e, d;
    run_with_secret_inputs({{key, sizeof key}, {in, sizeof in}, {iv, sizeof iv}}, [&] {
      (void)vpaes_set_encrypt_key(key, bits, &e);
      (void)vpaes_set_decrypt_key(key, bits, &d);
      vpaes_encrypt(in, out, &e);
      vpaes_decrypt(in, out, &d);
      vpaes_ctr32_encrypt_blocks(in, out, 5, &e, iv);
      // CBC is given a byte length and a final direction flag, with the encryption schedule for 1
      // and the decryption schedule for 0.
      vpaes_cbc_encrypt(in, out, sizeof in, &e, iv, 1);
      vpaes_cbc_encrypt(in, out, sizeof in, &d, iv, 0);
      (void)VALGRIND_MAKE_MEM_DEFINED(out, sizeof out);
      (void)VALGRIND_MAKE_MEM_DEFINED(&e, sizeof e);
      (void)VALGRIND_MAKE_MEM_DEFINED(&d, sizeof d);
    });
  }
}

TEST(ConstantTimeAes, AesniBlockCtrAndCbc) {
  TESSIL_REQUIRE_CPU(tessil_test::kAESNI);
  for (const int bits : {128, 192, 256}) {
    // 17 blocks: two whole eight-block passes and a one-block tail; the shorter calls reach the
    // single-block, three-, four- and eight-wide tails.
    uint8_t key[32], in[16 * 17], out[16 * 17], iv[16];
    std::memset(key, 0x11, sizeof key);
    std::memset(in, 0x22, sizeof in);
    std::memset(iv, 0x33, sizeof iv);
    AES_KEY e, d;
    run_with_secret_inputs({{key, sizeof key}, {in, sizeof in}, {iv, sizeof iv}}, [&] {
      (void)aes_hw_set_encrypt_key(key, bits, &e);
      (void)aes_hw_set_decrypt_key(key, bits, &d);
      aes_hw_encrypt(in, out, &e);
      aes_hw_decrypt(in, out, &d);
      for (const size_t blocks : {1u, 3u, 4u, 7u, 17u}) {
        aes_hw_ctr32_encrypt_blocks(in, out, blocks, &e, iv);
        aes_hw_cbc_encrypt(in, out, 16 * blocks, &e, iv, 1);
        aes_hw_cbc_encrypt(in, out, 16 * blocks, &d, iv, 0);
        // Decrypts in place. CBC needs each ciphertext block again for the next one, so
        // overlapping buffers put a demand on the code that separate buffers don't.
        aes_hw_cbc_encrypt(out, out, 16 * blocks, &d, iv, 0);
      }
      (void)VALGRIND_MAKE_MEM_DEFINED(out, sizeof out);
      (void)VALGRIND_MAKE_MEM_DEFINED(iv, sizeof iv);
      (void)VALGRIND_MAKE_MEM_DEFINED(&e, sizeof e);
      (void)VALGRIND_MAKE_MEM_DEFINED(&d, sizeof d);
    });
  }
}

}  // namespace
