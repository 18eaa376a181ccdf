/*
 * Checks AES-GCM against NIST vectors, Python's AESGCM and the portable GHASH. A table of GHASH
 * implementations feeds the parameterised tests; make_key turns one entry and an AES key into a
 * GcmKey, and gcm_run drives a fresh context through setiv, AAD, message and tag, in that order.
 * The stitched AES-NI/AVX routines are also called directly and compared with separate CTR and
 * GHASH passes. Further tests cover length limits, counter wrap and tag comparison, then which
 * routines the capability words select. The last one runs GHASH on data that Memcheck treats as
 * undefined.
 */
#include "tessil/crypto/core/modes/gcm.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <valgrind/memcheck.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tessil/crypto/core/aes/internal.hpp"
#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil/crypto/core/modes/internal.hpp"
#include "tessil/test/cpu.hpp"
#include "tessil/test/guard.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/vectors.hpp"
#include "test_support/child.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

// One GHASH implementation with the processor features it needs. A null init marks the front's own
// choice: make_key then ignores the other members and lets aes_ctr_set_key fill in the whole key.
struct GhashImpl {
  const char* name;
  std::vector<tessil_test::CpuFeature> needs;
  void (*init)(u128*, const uint64_t*);
  gmult_func gmult;
  ghash_func ghash;
  // True where init builds the table layout that the stitched routines read; make_key turns on
  // use_hw_gcm_crypt for no other entry.
  bool avx_table;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of dumping the bytes of the struct.
void PrintTo(const GhashImpl& impl, std::ostream* os) { *os << impl.name; }

// The portable entry has to stay last and need no feature: several tests take ghash_impls().back()
// as the implementation that runs on any processor.
const std::vector<GhashImpl>& ghash_impls() {
  static const std::vector<GhashImpl> impls = {
      {"avx512",
       {tessil_test::kAVX512F, tessil_test::kAVX512DQ, tessil_test::kAVX512BW, tessil_test::kAVX512VL,
        tessil_test::kVAES, tessil_test::kVPCLMULQDQ, tessil_test::kAESNI, tessil_test::kPCLMULQDQ},
       gcm_init_avx512, gcm_gmult_avx512, gcm_ghash_avx512, true},
      {"avx", {tessil_test::kPCLMULQDQ, tessil_test::kAVX}, gcm_init_avx, gcm_gmult_avx,
       gcm_ghash_avx, true},
      {"clmul", {tessil_test::kPCLMULQDQ, tessil_test::kSSSE3}, gcm_init_clmul, gcm_gmult_clmul,
       gcm_ghash_clmul, false},
      {"ssse3", {tessil_test::kSSSE3}, gcm_init_ssse3, gcm_gmult_ssse3, gcm_ghash_ssse3, false},
      {"portable", {}, gcm_init_nohw, gcm_gmult_nohw, gcm_ghash_nohw, false},
  };
  return impls;
}

// An empty list gives true, so the portable entry is never left out.
bool has_all(const std::vector<tessil_test::CpuFeature>& needs) {
  for (const auto& f : needs) {
    if (!tessil_test::cpu_has(f)) return false;
  }
  return true;
}

// Reads eight bytes big-endian whatever the byte order of the host: each step moves the earlier
// bytes up by eight bits, so a final 01 02 ends as 0x0102.
uint64_t be64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v = v << 8 | p[i];
  return v;
}

// An AES key (the front's choice) with its GCM key on one GHASH implementation.
struct GcmKey {
  AES_KEY aes;
  GCM128_KEY gcm;
  // Handed to the CRYPTO_gcm128_*_ctr32 calls; the block-function path does not use it.
  ctr128_f ctr;
};

// The front's own choice, as aes_ctr_set_key sets it up.
GcmKey make_front_key(const Bytes& key) {
  GcmKey k;
  k.ctr = aes_ctr_set_key(&k.aes, &k.gcm, nullptr, key.data(), key.size());
  return k;
}

// Builds the key by hand so that any GHASH can be paired with the AES code the front picks. The
// table and the two function pointers must come from the same entry, as table layouts differ
// between implementations.
GcmKey make_key(const Bytes& key, const GhashImpl& impl, bool stitched) {
  if (impl.init == nullptr) return make_front_key(key);
  GcmKey k;
  block128_f block;
  // With a null GCM key the front sets up just the AES side, and the block function comes back
  // through the third pointer for use below.
  k.ctr = aes_ctr_set_key(&k.aes, nullptr, &block, key.data(), key.size());
  std::memset(&k.gcm, 0, sizeof k.gcm);
  k.gcm.block = block;
  uint8_t h[16] = {};
  // The GCM hash key H is the encryption of the all-zero block, done in place here. The init
  // functions take it as two big-endian halves, high half first.
  block(h, h, &k.aes);
  const uint64_t H[2] = {be64(h), be64(h + 8)};
  impl.init(k.gcm.Htable, H);
  k.gcm.gmult = impl.gmult;
  k.gcm.ghash = impl.ghash;
  // The stitched routines need both the AVX table layout and a key schedule made for AES-NI, so
  // the flag stays 0 if the front chose another block function, even when the caller asked for
  // stitching.
  k.gcm.use_hw_gcm_crypt = stitched && impl.avx_table && block == &aes_hw_encrypt;
  return k;
}

// Which family of calls gcm_run uses: those given just the AES key, or the _ctr32 ones that also
// take a counter-mode function.
enum class Api { kBlock, kCtr32 };

// Seals (or opens) in pieces: `pieces` lists piece lengths, used cyclically.
void gcm_run(const GcmKey& k, bool enc, Api api, const Bytes& iv, const Bytes& aad,
             const Bytes& in, Bytes* out, uint8_t tag[16], const std::vector<size_t>& pieces) {
  // The context starts from zero and takes a copy of the key, so one GcmKey serves many runs
  // without carrying state between them.
  GCM128_CONTEXT ctx;
  std::memset(&ctx, 0, sizeof ctx);
  ctx.gcm_key = k.gcm;
  CRYPTO_gcm128_setiv(&ctx, &k.aes, iv.data(), iv.size());
  size_t pi = 0;
  for (size_t off = 0; off < aad.size();) {
    // The last piece is cut to what is left, so {SIZE_MAX} means one call for everything. `pieces`
    // must not be empty, and needs a non-zero entry for the loop to advance.
    const size_t n = std::min(pieces[pi++ % pieces.size()], aad.size() - off);
    // An ASSERT returns from gcm_run alone, which is why the function is void; the caller goes on
    // and compares whatever is in its buffers.
    ASSERT_EQ(CRYPTO_gcm128_aad(&ctx, aad.data() + off, n), 1);
    off += n;
  }
  out->assign(in.size(), 0);
  for (size_t off = 0; off < in.size();) {
    // The index runs on from the AAD loop instead of starting again, so the message may begin in
    // the middle of the cycle. Empty input makes no call at all, and the tag then covers just the
    // AAD.
    const size_t n = std::min(pieces[pi++ % pieces.size()], in.size() - off);
    int ok;
    if (api == Api::kBlock) {
      ok = enc ? CRYPTO_gcm128_encrypt(&ctx, &k.aes, in.data() + off, out->data() + off, n)
               : CRYPTO_gcm128_decrypt(&ctx, &k.aes, in.data() + off, out->data() + off, n);
    } else {
      ok = enc ? CRYPTO_gcm128_encrypt_ctr32(&ctx, &k.aes, in.data() + off, out->data() + off, n, k.ctr)
               : CRYPTO_gcm128_decrypt_ctr32(&ctx, &k.aes, in.data() + off, out->data() + off, n, k.ctr);
    }
    ASSERT_EQ(ok, 1);
    off += n;
  }
  CRYPTO_gcm128_tag(&ctx, tag, 16);
}

class GcmImplTest : public ::testing::TestWithParam<GhashImpl> {
 protected:
  // GTEST_SKIP in SetUp keeps the test body from running, so an implementation is not called on a
  // processor that lacks its instructions.
  void SetUp() override {
    const std::string missing = tessil_test::missing_features(GetParam().needs);
    if (!missing.empty()) GTEST_SKIP() << "the processor lacks " << missing;
  }
};

// Becomes the suffix of each test's name, so the names in the table must be unique and made of
// letters, digits or underscores.
std::string ghash_impl_name(const ::testing::TestParamInfo<GhashImpl>& info) { return info.param.name; }

// The NIST files: every record on the block-function path, the CTR path and (AVX table with an
// AES-NI key) the stitched path; FAIL records must not verify.
void check_nist_files(const GhashImpl& impl, int stride) {
  const std::vector<size_t> whole = {SIZE_MAX};
  int checked = 0;
  for (const char* bits : {"128", "192", "256"}) {
    for (const char* kind : {"gcmEncryptExtIV", "gcmDecrypt"}) {
      const std::string path = std::string("ciphers/AES/GCM/") + kind + bits + ".rsp";
      const auto records = tessil_test::read_rsp(path);
      // A stride above 1 samples the file: 97 takes records 0, 97, 194 and so on.
      for (size_t i = 0; i < records.size(); i += stride) {
        const auto& r = records[i];
        const Bytes key = tessil_test::field_bytes(r, "Key"), iv = tessil_test::field_bytes(r, "IV"), aad = tessil_test::field_bytes(r, "AAD"),
                    ct = tessil_test::field_bytes(r, "CT"), tag = tessil_test::field_bytes(r, "Tag");
        // A FAIL record has no plaintext to compare, so PT is read just for the others.
        const bool fail = (r.count("FAIL") != 0);
        const Bytes pt = fail ? Bytes() : tessil_test::field_bytes(r, "PT");
        for (const bool stitched : {false, true}) {
          if (stitched && !impl.avx_table) continue;  // the front's own key: one pass
          const GcmKey k = make_key(key, impl, stitched);
          for (const Api api : {Api::kBlock, Api::kCtr32}) {
            // The block-function path was already run in the unstitched pass for this
            // implementation.
            if (stitched && api == Api::kBlock) continue;
            Bytes out;
            uint8_t got[16];
            gcm_run(k, false, api, iv, aad, ct, &out, got, whole);
            // The record's tag may be shorter than 16 bytes; gcm_run yields the full tag and just
            // its leading tag.size() bytes are compared.
            const bool match = std::memcmp(got, tag.data(), tag.size()) == 0;
            EXPECT_EQ(match, !fail) << path << " Count " << r.at("Count");
            if (!fail) {
              EXPECT_EQ(to_hex(out), to_hex(pt)) << path << " Count " << r.at("Count");
              // Sealing reuses `out` and `got`, so the decryption results have to be checked
              // before this call.
              gcm_run(k, true, api, iv, aad, pt, &out, got, whole);
              EXPECT_EQ(to_hex(out), to_hex(ct));
              EXPECT_EQ(to_hex(got, tag.size()), to_hex(tag)) << path << " Count " << r.at("Count");
            }
            checked++;
          }
        }
      }
    }
  }
  // Guards against a run that passes because no records were read. The bound shrinks with the
  // stride: above 1000 for stride 1, above 10 for stride 97.
  EXPECT_GT(checked, 1000 / stride);
}

TEST_P(GcmImplTest, NistFilesOnEveryPath) { check_nist_files(GetParam(), 1); }

TEST_P(GcmImplTest, PiecesOfEveryLengthGiveTheOneCallResult) {
  std::mt19937_64 rng(11);
  const Bytes key = tessil_test::random_bytes(rng, 16);
  for (const bool stitched : {false, true}) {
    const GcmKey k = make_key(key, GetParam(), stitched);
    // A 12-byte IV is used directly as the start of the counter block, while 8 and 60 bytes go
    // through GHASH.
    for (const size_t iv_len : {12u, 8u, 60u}) {
      const Bytes iv = tessil_test::random_bytes(rng, iv_len);
      const Bytes aad = tessil_test::random_bytes(rng, 77);
      const Bytes pt = tessil_test::random_bytes(rng, 700);
      Bytes ref_ct, out;
      uint8_t ref_tag[16], tag[16];
      // One call on the block-function path is the reference; both families and all piece lengths
      // must reproduce its ciphertext and tag.
      gcm_run(k, true, Api::kBlock, iv, aad, pt, &ref_ct, ref_tag, {SIZE_MAX});
      for (size_t piece = 1; piece <= 50; piece++) {
        for (const Api api : {Api::kBlock, Api::kCtr32}) {
          // Two alternating lengths move the block offset about more than one would. The second
          // stays within 1 to 50: piece 1 gives 8, and piece 50 gives 350 % 50 + 1 = 1.
          gcm_run(k, true, api, iv, aad, pt, &out, tag, {piece, piece * 7 % 50 + 1});
          ASSERT_EQ(to_hex(out), to_hex(ref_ct)) << piece;
          ASSERT_EQ(to_hex(tag, 16), to_hex(ref_tag, 16)) << piece;
          gcm_run(k, false, api, iv, aad, ref_ct, &out, tag, {piece});
          ASSERT_EQ(to_hex(out), to_hex(pt)) << piece;
          ASSERT_EQ(to_hex(tag, 16), to_hex(ref_tag, 16)) << piece;
        }
      }
    }
  }
}

TEST_P(GcmImplTest, GhashAgreesWithThePortableImplementation) {
  std::mt19937_64 rng(12);
  for (int trial = 0; trial < 20; trial++) {
    // H is random rather than derived from an AES key, so the hash is tested on its own.
    const uint64_t H[2] = {rng(), rng()};
    alignas(16) u128 ref_table[16], table[16];
    // Each implementation gets a table from its own init. The tables are not compared, since their
    // layouts differ; agreement is judged on the hash state alone.
    gcm_init_nohw(ref_table, H);
    GetParam().init(table, H);
    Bytes x = tessil_test::random_bytes(rng, 16), y = x;
    gcm_gmult_nohw(x.data(), ref_table);
    GetParam().gmult(y.data(), table);
    EXPECT_EQ(to_hex(x), to_hex(y));
    // x and y are not reset between lengths, so each call starts from the previous hash state, and
    // a difference at one length also shows at the later ones. The lengths are whole blocks on
    // both sides of sizes such as 64 and 128.
    for (const size_t len : {16u, 32u, 48u, 64u, 80u, 112u, 128u, 144u, 4096u}) {
      const Bytes in = tessil_test::random_bytes(rng, len);
      gcm_ghash_nohw(x.data(), ref_table, in.data(), len);
      GetParam().ghash(y.data(), table, in.data(), len);
      EXPECT_EQ(to_hex(x), to_hex(y)) << len;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(All, GcmImplTest, ::testing::ValuesIn(ghash_impls()), ghash_impl_name);

TEST(Ghash, PortableHashIgnoresBytesAfterTheLastWholeBlock) {
  const uint64_t H[2] = {0x66e94bd4ef8a2c3b, 0x884cfa59ca342b2e};
  alignas(16) u128 t[16];
  gcm_init_nohw(t, H);
  const Bytes in = from_hex("0388dace60b6a392f328c2b971b2fe78deadbeef");
  uint8_t a[16] = {}, b[16] = {};
  // With 20 bytes the loop in gcm_ghash_nohw runs once and stops with 4 left, so the tail must not
  // change the result. A caller that wants a partial block hashed has to pad it to 16 bytes first.
  gcm_ghash_nohw(a, t, in.data(), 20);
  gcm_ghash_nohw(b, t, in.data(), 16);
  EXPECT_EQ(to_hex(a, 16), to_hex(b, 16));
  // The GCM spec's test case 2: GHASH(H, {}, C) before the length block.
  EXPECT_EQ(to_hex(a, 16), "5e2ec746917062882c85b0685353deb7");
}

// Supplies a 256-bit AES-NI key schedule and the matching AVX table for direct calls to the
// stitched routines, without CRYPTO_gcm128_* in between. The schedule and the table must come from
// the same key, as H is the encryption of the zero block under it.
class StitchedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TESSIL_REQUIRE_CPU(tessil_test::kAESNI, tessil_test::kPCLMULQDQ, tessil_test::kAVX,
                       tessil_test::kMOVBE);
    std::mt19937_64 rng(13);
    key_ = tessil_test::random_bytes(rng, 32);
    ASSERT_EQ(aes_hw_set_encrypt_key(key_.data(), 256, &aes_), 0);
    uint8_t h[16] = {};
    aes_hw_encrypt(h, h, &aes_);
    const uint64_t H[2] = {be64(h), be64(h + 8)};
    gcm_init_avx(table_, H);
  }
  Bytes key_;
  AES_KEY aes_;
  alignas(16) u128 table_[16];
};

TEST_F(StitchedTest, ProcessWholeGroupsOfSixBlocksAboveTheirMinimum) {
  struct Case {
    bool enc;
    size_t len, want;
  };
  // Encryption does nothing below 288 bytes, three groups of 96, while decryption starts at one
  // group. Above the minimum the length is rounded down to whole groups: 383 = 3 * 96 + 95 gives
  // 288, and 191 = 96 + 95 gives 96.
  const Case cases[] = {{true, 287, 0},   {true, 288, 288}, {true, 383, 288}, {true, 384, 384},
                        {false, 95, 0},   {false, 96, 96},  {false, 191, 96}, {false, 0, 0}};
  std::mt19937_64 rng(14);
  for (const auto& c : cases) {
    const Bytes in = tessil_test::random_bytes(rng, c.len);
    // The extra byte gives out.data() real storage even for the case of length 0.
    Bytes out(c.len + 1);
    uint8_t ivec[16], xi[16];
    const Bytes iv0 = tessil_test::random_bytes(rng, 16), xi0 = tessil_test::random_bytes(rng, 16);
    std::memcpy(ivec, iv0.data(), 16);
    std::memcpy(xi, xi0.data(), 16);
    const size_t got = c.enc ? aesni_gcm_encrypt(in.data(), out.data(), c.len, &aes_, ivec, table_, xi)
                             : aesni_gcm_decrypt(in.data(), out.data(), c.len, &aes_, ivec, table_, xi);
    EXPECT_EQ(got, c.want) << c.len;
    // When nothing is processed the counter and hash state must be unchanged, because the caller
    // still has to handle the whole input from that same state.
    if (c.want == 0) {
      EXPECT_EQ(0, std::memcmp(ivec, iv0.data(), 16));
      EXPECT_EQ(0, std::memcmp(xi, xi0.data(), 16));
      continue;
    }
    // Same as CTR plus GHASH of the ciphertext.
    Bytes ref(c.want);
    aes_hw_ctr32_encrypt_blocks(in.data(), ref.data(), c.want / 16, &aes_, iv0.data());
    EXPECT_EQ(to_hex(out.data(), c.want), to_hex(ref));
    uint8_t want_xi[16];
    std::memcpy(want_xi, xi0.data(), 16);
    // GHASH runs over ciphertext in both directions: the output when sealing, the input when
    // opening.
    gcm_ghash_avx(want_xi, table_, c.enc ? ref.data() : in.data(), c.want);
    EXPECT_EQ(to_hex(xi, 16), to_hex(want_xi, 16));
    uint8_t want_iv[16];
    std::memcpy(want_iv, iv0.data(), 16);
    // The low half of the last eight bytes is the 32-bit counter. It advances by one per block, 18
    // for 288 bytes, with uint32_t arithmetic dropping a carry out of the top, and is written back
    // big-endian.
    const uint32_t ctr = uint32_t(be64(iv0.data() + 8)) + uint32_t(c.want / 16);
    for (int b = 0; b < 4; b++) want_iv[12 + b] = uint8_t(ctr >> (24 - 8 * b));
    EXPECT_EQ(to_hex(ivec, 16), to_hex(want_iv, 16));
  }
}

TEST_F(StitchedTest, CounterCarriesLikeA32BitIncrement) {
  // The 480 bytes take 30 counter values, so each start makes a carry cross a different place: out
  // of the lowest byte, out of the lowest two, or out of all four. From 0xfffffffd the third block
  // uses 0xffffffff and the fourth uses 0. From 0xf9 the first group of six ends at 0xfe, and the
  // carry falls inside the second group.
  for (const uint32_t start : {0x000000fdu, 0x0000fffau, 0xfffffffdu, 0x000000f9u}) {
    std::mt19937_64 rng(start);
    const Bytes in = tessil_test::random_bytes(rng, 96 * 5);
    Bytes iv = tessil_test::random_bytes(rng, 16);
    for (int b = 0; b < 4; b++) iv[12 + b] = uint8_t(start >> (24 - 8 * b));
    Bytes out(in.size()), ref(in.size());
    uint8_t ivec[16], xi[16] = {};
    std::memcpy(ivec, iv.data(), 16);
    ASSERT_EQ(aesni_gcm_encrypt(in.data(), out.data(), in.size(), &aes_, ivec, table_, xi), in.size());
    aes_hw_ctr32_encrypt_blocks(in.data(), ref.data(), in.size() / 16, &aes_, iv.data());
    EXPECT_EQ(to_hex(out), to_hex(ref)) << std::hex << start;
    // The carry must be lost at the top of the counter and never reach the first twelve bytes.
    EXPECT_EQ(0, std::memcmp(ivec, iv.data(), 12));
  }
}

TEST_F(StitchedTest, DecryptionNeverReadsPastTheEndOfItsInput) {
  std::mt19937_64 rng(15);
  // Beside exact multiples of 96, these lengths leave tails of 4, 95 and 12 bytes after the last
  // whole group; 300 / 96 * 96 gives 288.
  for (const size_t len : {96u, 100u, 191u, 192u, 300u}) {
    tessil_test::GuardedBuffer in(len);
    const Bytes data = tessil_test::random_bytes(rng, len);
    std::memcpy(in.data(), data.data(), len);
    Bytes out(len);
    uint8_t ivec[16] = {}, xi[16] = {};
    EXPECT_EQ(aesni_gcm_decrypt(in.data(), out.data(), len, &aes_, ivec, table_, xi), len / 96 * 96);
  }
}

// A context with the message total set directly.
TEST(Gcm, LengthLimitsAreTestedBeforeAnythingChanges) {
  const GcmKey k = make_key(Bytes(16, 1), ghash_impls().back(), false);
  GCM128_CONTEXT ctx;
  std::memset(&ctx, 0, sizeof ctx);
  ctx.gcm_key = k.gcm;
  const Bytes iv(12, 2);
  CRYPTO_gcm128_setiv(&ctx, &k.aes, iv.data(), iv.size());
  uint8_t buf[32] = {};
  // GCM's message limit, 2^32 - 2 blocks of 16 bytes. Setting len.msg by hand reaches it without
  // processing 64 GiB.
  const uint64_t limit = (uint64_t{1} << 36) - 32;
  ctx.len.msg = limit - 16;
  EXPECT_EQ(CRYPTO_gcm128_encrypt(&ctx, &k.aes, buf, buf, 16), 1);
  EXPECT_EQ(ctx.len.msg, limit);
  // A refused call must leave the context as it was, counter, hash state and totals included, so
  // it is compared as a whole after three refusals.
  GCM128_CONTEXT before = ctx;
  EXPECT_EQ(CRYPTO_gcm128_encrypt(&ctx, &k.aes, buf, buf, 1), 0);
  EXPECT_EQ(CRYPTO_gcm128_encrypt_ctr32(&ctx, &k.aes, buf, buf, 1, k.ctr), 0);
  EXPECT_EQ(CRYPTO_gcm128_decrypt(&ctx, &k.aes, buf, buf, 1), 0);
  EXPECT_EQ(0, std::memcmp(&ctx, &before, sizeof ctx));
  // The 64-bit sum wraps: UINT64_MAX - 3 plus 8 is 4, which is far below the limit. Comparing the
  // sum with the limit alone would accept this call, so the wrap has to be detected as well.
  ctx.len.msg = UINT64_MAX - 3;
  EXPECT_EQ(CRYPTO_gcm128_decrypt_ctr32(&ctx, &k.aes, buf, buf, 8, k.ctr), 0);

  // AAD: 2^61 in total is the most; after message data none at all.
  CRYPTO_gcm128_setiv(&ctx, &k.aes, iv.data(), iv.size());
  // Four more bytes land exactly on 2^61 and are accepted; the next single byte is refused.
  ctx.len.aad = (uint64_t{1} << 61) - 4;
  EXPECT_EQ(CRYPTO_gcm128_aad(&ctx, buf, 4), 1);
  EXPECT_EQ(CRYPTO_gcm128_aad(&ctx, buf, 1), 0);
  CRYPTO_gcm128_setiv(&ctx, &k.aes, iv.data(), iv.size());
  // This succeeds because setiv cleared the AAD total; with the old total of 2^61, five more bytes
  // would be refused.
  EXPECT_EQ(CRYPTO_gcm128_aad(&ctx, buf, 5), 1);
  // One message byte is enough to close the AAD phase, even though both the AAD and the message
  // have stopped inside a block.
  EXPECT_EQ(CRYPTO_gcm128_encrypt(&ctx, &k.aes, buf, buf, 1), 1);
  before = ctx;
  EXPECT_EQ(CRYPTO_gcm128_aad(&ctx, buf, 1), 0);
  EXPECT_EQ(0, std::memcmp(&ctx, &before, sizeof ctx));
  EXPECT_EQ(CRYPTO_gcm128_encrypt(&ctx, &k.aes, buf, buf, 20), 1);  // still usable
}

TEST(Gcm, CounterStartsAfterJ0AndWrapsInsideTheLastFourBytes) {
  const GcmKey k = make_key(Bytes(16, 3), ghash_impls().back(), false);
  GCM128_CONTEXT ctx;
  std::memset(&ctx, 0, sizeof ctx);
  ctx.gcm_key = k.gcm;
  const Bytes iv12 = from_hex("cafebabefacedbaddecaf888");
  CRYPTO_gcm128_setiv(&ctx, &k.aes, iv12.data(), 12);
  // For a 12-byte IV, J0 is the IV followed by the 32-bit value 1. J0 itself is kept for masking
  // the tag, so the context already holds counter 2 for the first message block.
  EXPECT_EQ(to_hex(ctx.Yi, 16), "cafebabefacedbaddecaf88800000002");
  // A longer IV: J0 is GHASH(IV || pad || length), the next counter J0 + 1.
  const Bytes iv = from_hex("9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728"
                            "c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57a637b39b");
  CRYPTO_gcm128_setiv(&ctx, &k.aes, iv.data(), iv.size());
  uint8_t j0[16] = {};
  Bytes padded = iv;
  padded.resize(64, 0);
  Bytes lenblock(16, 0);
  // The IV length goes in as a bit count: 60 bytes are 480 bits, 0x1e0, giving 0xe0 in byte 15 and
  // 0x01 in byte 14. With 4 bytes of padding and this block, 80 bytes are hashed.
  lenblock[15] = uint8_t(iv.size() * 8);
  lenblock[14] = uint8_t(iv.size() * 8 >> 8);
  padded.insert(padded.end(), lenblock.begin(), lenblock.end());
  gcm_ghash_nohw(j0, k.gcm.Htable, padded.data(), padded.size());
  const uint32_t c = uint32_t(be64(j0 + 8)) + 1;
  EXPECT_EQ(0, std::memcmp(ctx.Yi, j0, 12));
  EXPECT_EQ(uint32_t(be64(ctx.Yi + 8)), c);
  // A counter at FF FF FF FF goes on at 00 00 00 00 without touching byte 11.
  for (int b = 12; b < 16; b++) ctx.Yi[b] = 0xff;
  const uint8_t byte11 = ctx.Yi[11];
  Bytes in(64, 0), out(64);
  // The four blocks use counters FFFFFFFF, 0, 1 and 2, which puts the wrap between the first and
  // second block.
  ASSERT_EQ(CRYPTO_gcm128_encrypt_ctr32(&ctx, &k.aes, in.data(), out.data(), 64, k.ctr), 1);
  uint8_t want[16], cb[16];
  std::memcpy(cb, ctx.Yi, 16);
  for (int b = 12; b < 16; b++) cb[b] = b == 15 ? 1 : 0;  // after FFFFFFFF, 0, 1, 2 comes 3
  cb[15] = 0;
  AES_encrypt(cb, want, &k.aes);
  // The plaintext is zero, so the output is the bare key stream; bytes 16 to 31 must be the
  // encryption of the counter block whose last four bytes are 0.
  EXPECT_EQ(to_hex(out.data() + 16, 16), to_hex(want, 16));
  EXPECT_EQ(ctx.Yi[11], byte11);
  EXPECT_EQ(to_hex(ctx.Yi + 12, 4), "00000003");
}

TEST(Gcm, FinishComparesAtMostSixteenBytes) {
  const GcmKey k = make_key(Bytes(16, 0), ghash_impls().back(), false);
  GCM128_CONTEXT ctx;
  std::memset(&ctx, 0, sizeof ctx);
  ctx.gcm_key = k.gcm;
  const Bytes iv(12, 0);
  uint8_t tag[20];
  CRYPTO_gcm128_setiv(&ctx, &k.aes, iv.data(), 12);
  std::memset(tag, 0xee, sizeof tag);
  CRYPTO_gcm128_tag(&ctx, tag, 20);
  // The GCM spec's test case 1.
  EXPECT_EQ(to_hex(tag, 16), "58e2fccefa7e3061367f1d57a4e7455a");
  // 20 bytes were asked for but a tag has 16, so byte 16 must still hold the fill value.
  EXPECT_EQ(tag[16], 0xee);
  for (const size_t len : {0u, 12u, 16u, 17u}) {
    // Setting the IV again starts a new empty message, so each finish works out its tag from the
    // same state.
    CRYPTO_gcm128_setiv(&ctx, &k.aes, iv.data(), 12);
    // A length of 0 with a valid pointer matches, since there is nothing to compare; 17 is refused
    // although its first 16 bytes are right.
    EXPECT_EQ(CRYPTO_gcm128_finish(&ctx, tag, len), len <= 16 ? 1 : 0) << len;
  }
  CRYPTO_gcm128_setiv(&ctx, &k.aes, iv.data(), 12);
  // A null tag fails even with length 0, unlike the valid pointer above.
  EXPECT_EQ(CRYPTO_gcm128_finish(&ctx, nullptr, 0), 0);
  tag[15] ^= 1;
  CRYPTO_gcm128_setiv(&ctx, &k.aes, iv.data(), 12);
  // One flipped bit in the last byte shows that the comparison covers all 16 bytes.
  EXPECT_EQ(CRYPTO_gcm128_finish(&ctx, tag, 16), 0);
}

// Random cases from python3-cryptography's AESGCM: IVs of 8 to 128 bytes, all key sizes.
TEST(GcmPython, RandomCasesAgreeWithPythonCryptography) {
  // The seed fixes just the key sizes and lengths; keys, IVs and data come from os.urandom and
  // differ on every run.
  const std::string script =
      "import os,random\n"
      "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
      "random.seed(5)\n"
      "for i in range(120):\n"
      "  k=os.urandom(random.choice([16,24,32])); iv=os.urandom(random.randint(8,128))\n"
      "  a=os.urandom(random.randint(0,300)); p=os.urandom(random.randint(0,5000))\n"
      "  c=AESGCM(k).encrypt(iv,p,a)\n"
      "  print(k.hex(),iv.hex(),a.hex() or '-',p.hex() or '-',c.hex())\n";
  const std::string text = tessil_test::python_output(script, "");
  std::istringstream lines(text);
  std::string ks, ivs, as, ps, cs;
  std::mt19937_64 rng(16);
  int count = 0;
  while (lines >> ks >> ivs >> as >> ps >> cs) {
    // Fields are split at white space, so an empty AAD or plaintext is printed as "-"; a blank
    // would make the following fields shift by one.
    const Bytes key = from_hex(ks), iv = from_hex(ivs), aad = from_hex(as == "-" ? "" : as),
                pt = from_hex(ps == "-" ? "" : ps), ctag = from_hex(cs);
    for (const auto& impl : ghash_impls()) {
      if (!has_all(impl.needs)) continue;
      const GcmKey k = make_key(key, impl, true);
      Bytes out;
      uint8_t tag[16];
      // The first length is 1 to 700 and the second 1 to 97. Skipped implementations draw nothing
      // from rng, so the piece lengths depend on the processor.
      const size_t piece = 1 + rng() % 700;
      gcm_run(k, true, Api::kCtr32, iv, aad, pt, &out, tag, {piece, 1 + rng() % 97});
      // Python returns the ciphertext with the tag appended, so the tag is joined on for a single
      // comparison.
      out.insert(out.end(), tag, tag + 16);
      EXPECT_EQ(to_hex(out), to_hex(ctag)) << impl.name;
    }
    count++;
  }
  // Catches a script that failed or stopped early, when the loop would otherwise run few or no
  // cases and pass.
  EXPECT_EQ(count, 120);
}

// Run under each capability mask: the choice of GHASH and of the stitched routines.
TEST(DispatchGcm, GhashChoiceFollowsTheCapabilityWords) {
  const Bytes key(16, 7);
  AES_KEY aes;
  GCM128_KEY gk;
  aes_ctr_set_key(&aes, &gk, nullptr, key.data(), key.size());
  // The expected choice is worked out here from the capability words, apart from the front's own
  // code; PCLMULQDQ counts only together with FXSR.
  const bool clmul = CRYPTO_is_FXSR_capable() && CRYPTO_is_PCLMUL_capable();
  const bool wide = clmul && CRYPTO_is_VAES_capable() && CRYPTO_is_VPCLMULQDQ_capable() &&
                    CRYPTO_is_AVX512F_capable() && CRYPTO_is_AVX512DQ_capable() &&
                    CRYPTO_is_AVX512BW_capable() && CRYPTO_is_AVX512VL_capable();
  // The AVX choice needs MOVBE but the 512-bit one does not, so `wide` counts here without it.
  // Together with AES-NI this value also decides use_hw_gcm_crypt.
  const bool avx = wide || (clmul && CRYPTO_is_AVX_capable() && CRYPTO_is_MOVBE_capable());
  EXPECT_EQ(crypto_gcm_avx512_enabled(), wide ? 1 : 0);
  if (std::getenv("TESSIL_TEST_MASK") == nullptr) {
    // Unmasked, a processor with the features must get the 512-bit routines.
    EXPECT_EQ(wide, tessil_test::missing_features({tessil_test::kAVX512F, tessil_test::kAVX512DQ,
                                                   tessil_test::kAVX512BW, tessil_test::kAVX512VL,
                                                   tessil_test::kVAES, tessil_test::kVPCLMULQDQ,
                                                   tessil_test::kPCLMULQDQ})
                        .empty());
  }
  if (wide) {
    EXPECT_EQ(gk.ghash, &gcm_ghash_avx512);
  } else if (avx) {
    EXPECT_EQ(gk.ghash, &gcm_ghash_avx);
  } else if (clmul) {
    EXPECT_EQ(gk.ghash, &gcm_ghash_clmul);
  } else if (CRYPTO_is_SSSE3_capable()) {
    EXPECT_EQ(gk.ghash, &gcm_ghash_ssse3);
  } else {
    EXPECT_EQ(gk.ghash, &gcm_ghash_nohw);
  }
  EXPECT_EQ(gk.use_hw_gcm_crypt, avx && CRYPTO_is_AESNI_capable() ? 1u : 0u);
  // Seal 1 KiB: the 512-bit or the stitched routines run exactly when the key allows them.
  GCM128_CONTEXT ctx;
  std::memset(&ctx, 0, sizeof ctx);
  ctx.gcm_key = gk;
  const Bytes iv(12, 1);
  Bytes buf(1024, 0);
  // The counters run on across tests in the thread, so the checks below use differences.
  const uint64_t before = gcm_stitched_calls, wide_before = gcm_avx512_calls;
  CRYPTO_gcm128_setiv(&ctx, &aes, iv.data(), 12);
  // Sealing is done in place. The inner aes_ctr_set_key writes the same schedule into `aes` again
  // and is called for the counter function it returns.
  ASSERT_EQ(CRYPTO_gcm128_encrypt_ctr32(&ctx, &aes, buf.data(), buf.data(), buf.size(),
                                        aes_ctr_set_key(&aes, nullptr, nullptr, key.data(), 16)),
            1);
  // The counters go up per call, not per block: the 1024 bytes in one call add 1 to one counter at
  // most.
  EXPECT_EQ(gcm_stitched_calls - before, gk.use_hw_gcm_crypt && !wide ? 1u : 0u);
  EXPECT_EQ(gcm_avx512_calls - wide_before, gk.use_hw_gcm_crypt && wide ? 1u : 0u);
  // The null init makes check_nist_files use make_front_key, and the false avx_table limits it to
  // one pass per record, so the front's own flag decides what runs.
  check_nist_files(GhashImpl{"front", {}, nullptr, gk.gmult, gk.ghash, false}, 97);
}

// Run under each capability mask: the path counts are the calling thread's, so a seal on
// another thread is counted there and leaves this thread's counts as they were.
TEST(DispatchGcm, PathCountsBelongToTheCallingThread) {
  const uint64_t before = gcm_stitched_calls + gcm_avx512_calls;
  uint64_t there = 0;
  bool hw = false;
  // The lambda writes `there` and `hw` through references; they may be read only after join, which
  // also makes the writes visible here.
  std::thread other([&] {
    const Bytes key(16, 7), iv(12, 1);
    AES_KEY aes;
    GCM128_CONTEXT ctx;
    std::memset(&ctx, 0, sizeof ctx);
    const ctr128_f ctr = aes_ctr_set_key(&aes, &ctx.gcm_key, nullptr, key.data(), key.size());
    hw = ctx.gcm_key.use_hw_gcm_crypt != 0;
    Bytes buf(1024, 0);
    // The starting count is read on this thread, as a value taken on the parent would belong to
    // other counters.
    const uint64_t start = gcm_stitched_calls + gcm_avx512_calls;
    CRYPTO_gcm128_setiv(&ctx, &aes, iv.data(), 12);
    EXPECT_EQ(CRYPTO_gcm128_encrypt_ctr32(&ctx, &aes, buf.data(), buf.data(), buf.size(), ctr), 1);
    there = gcm_stitched_calls + gcm_avx512_calls - start;
  });
  other.join();
  EXPECT_EQ(there, hw ? 1u : 0u);
  EXPECT_EQ(gcm_stitched_calls + gcm_avx512_calls, before);
}

// Masks outside the matrix, in child processes: PCLMULQDQ without FXSR, and without MOVBE.
TEST(GcmSelection, ClmulWithoutFxsrOrWithoutMovbe) {
  // The test body runs in two roles: the parent starts the same test again with a mask in the
  // environment, and the child reports its selection and returns before it could start children of
  // its own.
  if (test_support::in_child()) {
    const Bytes key(16, 7);
    AES_KEY aes;
    GCM128_KEY gk;
    aes_ctr_set_key(&aes, &gk, nullptr, key.data(), key.size());
    test_support::child_report("ghash", gk.ghash == &gcm_ghash_avx512  ? "avx512"
                                        : gk.ghash == &gcm_ghash_ssse3 ? "ssse3"
                                        : gk.ghash == &gcm_ghash_clmul ? "clmul"
                                        : gk.ghash == &gcm_ghash_avx   ? "avx"
                                                                       : "portable");
    test_support::child_report("hw", std::to_string(gk.use_hw_gcm_crypt));
    return;
  }
  TESSIL_REQUIRE_CPU(tessil_test::kPCLMULQDQ, tessil_test::kSSSE3, tessil_test::kAVX,
                     tessil_test::kMOVBE, tessil_test::kAESNI);
  auto r = test_support::run_current_test_in_child({{"TESSIL_ia32cap", "~0x1000000"}});
  ASSERT_EQ(r.status, 0) << r.output;
  // PCLMULQDQ is still present, but without FXSR the carry-less routines are passed over and the
  // SSSE3 one is taken.
  EXPECT_EQ(r.values["ghash"], "ssse3");
  // (AVX-512 taken away too: the 512-bit routines need no MOVBE.)
  r = test_support::run_current_test_in_child({{"TESSIL_ia32cap", "~0x40000000000000:~0xD0230000"}});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.values["ghash"], "clmul");
  // With the clmul table the stitched routines must stay off, although the processor has AES-NI.
  EXPECT_EQ(r.values["hw"], "0");
}

// Memcheck tracks undefined bits through the arithmetic and reports a branch or address that
// depends on them. Marking the hash key, data and state undefined thus turns such a dependence
// into an error. There are no EXPECTs, so outside Valgrind the test just runs the code.
TEST(ConstantTimeGhash, PortableAndSsse3) {
  const uint64_t H[2] = {0x0123456789abcdef, 0xfedcba9876543210};
  uint64_t h[2] = {H[0], H[1]};
  uint8_t data[64], xi[16];
  std::memset(data, 0x5a, sizeof data);
  std::memset(xi, 0xa5, sizeof xi);
  alignas(16) u128 table[16];
  (void)VALGRIND_MAKE_MEM_UNDEFINED(h, sizeof h);
  (void)VALGRIND_MAKE_MEM_UNDEFINED(data, sizeof data);
  (void)VALGRIND_MAKE_MEM_UNDEFINED(xi, sizeof xi);
  // The table is not marked itself: it becomes undefined through the values computed from h, so
  // later use of its entries is tracked too.
  gcm_init_nohw(table, h);
  gcm_gmult_nohw(xi, table);
  gcm_ghash_nohw(xi, table, data, sizeof data);
  if (tessil_test::cpu_has(tessil_test::kSSSE3)) {
    // The same table is filled again in the SSSE3 layout, while xi carries on, still undefined,
    // from the portable calls.
    gcm_init_ssse3(table, h);
    gcm_gmult_ssse3(xi, table);
    gcm_ghash_ssse3(xi, table, data, sizeof data);
  }
  (void)VALGRIND_MAKE_MEM_DEFINED(h, sizeof h);
  (void)VALGRIND_MAKE_MEM_DEFINED(data, sizeof data);
  (void)VALGRIND_MAKE_MEM_DEFINED(xi, sizeof xi);
  (void)VALGRIND_MAKE_MEM_DEFINED(table, sizeof table);
}

}  // namespace
