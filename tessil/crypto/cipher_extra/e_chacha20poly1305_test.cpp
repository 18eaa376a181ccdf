/*
 * Tests ChaCha20-Poly1305 at two levels: the vector kernels called directly, and the AEAD through
 * its public interface. Expected bytes come from reference_seal, which composes the library's own
 * ChaCha20 and Poly1305, so it checks the construction and not those primitives. Independent
 * evidence comes from the RFC example, the Wycheproof cases and the Python cryptography package.
 * Two further tests look at secrets: one marks them for memcheck while the kernels run, the other
 * scans a thread's stack after use. Random inputs come from fixed seeds, so failures repeat.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tessil/crypto/chacha/chacha.hpp"
#include "tessil/crypto/cipher_extra/internal.hpp"
#include "tessil/crypto/core/cipher/aead.hpp"
#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/internal.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/poly1305/poly1305.hpp"
#include "tessil/test/cpu.hpp"
#include "tessil/test/guard.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/secret.hpp"
#include "tessil/test/stack_scan.hpp"
#include "tessil/test/vectors.hpp"
#include "tessil/test/wycheproof.hpp"
#include "test_support/child.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

// Peeks, so the error stays queued; the value is the reason of the latest failure, which is why
// tests read it right after the failing call.
uint32_t last_reason() { return uint32_t(ERR_GET_REASON(ERR_peek_last_error())); }

// RFC 8439 AEAD_CHACHA20_POLY1305 from the plain pieces: ChaCha20 from counter 1, Poly1305 over
// the padded additional data, the padded ciphertext and the two lengths.
Bytes reference_seal(const Bytes& key, const Bytes& nonce, const Bytes& ad, const Bytes& pt) {
  // The result is the ciphertext followed by the 16-byte tag, the same layout EVP_AEAD_CTX_seal
  // writes.
  Bytes ct(pt.size());
  CRYPTO_chacha_20(ct.data(), pt.data(), pt.size(), key.data(), nonce.data(), 1);
  uint8_t pk[32] = {};
  CRYPTO_chacha_20(pk, pk, 32, key.data(), nonce.data(), 0);
  Bytes mac_data = ad;
  // Rounds up to a multiple of 16 with zeros: 13 becomes 16, while 0 and 16 stay.
  mac_data.resize((ad.size() + 15) / 16 * 16, 0);
  mac_data.insert(mac_data.end(), ct.begin(), ct.end());
  // The padded additional data already ends on a 16-byte boundary, so the padding depends on the
  // ciphertext length alone: 17 bytes get 15. The outer remainder turns 16 into 0 for an exact
  // multiple.
  mac_data.resize(mac_data.size() + (16 - ct.size() % 16) % 16, 0);
  // Both lengths are byte counts before padding, additional data first, as eight little-endian
  // bytes each.
  for (const uint64_t l : {uint64_t(ad.size()), uint64_t(ct.size())}) {
    for (int i = 0; i < 8; i++) mac_data.push_back(uint8_t(l >> (8 * i)));
  }
  alignas(64) poly1305_state st;
  CRYPTO_poly1305_init(&st, pk);
  CRYPTO_poly1305_update(&st, mac_data.data(), mac_data.size());
  uint8_t tag[16];
  CRYPTO_poly1305_finish(&st, tag);
  ct.insert(ct.end(), tag, tag + 16);
  return ct;
}

// The three paths: the 256-bit and 128-bit kernels called directly, and the generic pieces.
struct Path {
  const char* name;
  std::vector<tessil_test::CpuFeature> needs;
  // The last argument carries the key, nonce and counter in and the tag out. The kernels return
  // nothing, so judging the tag is left to the caller.
  void (*seal)(uint8_t*, const uint8_t*, size_t, const uint8_t*, size_t, chacha20_poly1305_seal_data*);
  void (*open)(uint8_t*, const uint8_t*, size_t, const uint8_t*, size_t, chacha20_poly1305_open_data*);
};

void PrintTo(const Path& impl, std::ostream* os) { *os << impl.name; }

const std::vector<Path>& kernel_paths() {
  // The 256-bit kernels need BMI2 as well as AVX2, so both are listed.
  static const std::vector<Path> paths = {
      {"avx2", {tessil_test::kAVX2, tessil_test::kBMI2}, chacha20_poly1305_seal_avx2,
       chacha20_poly1305_open_avx2},
      {"sse41", {tessil_test::kSSE41}, chacha20_poly1305_seal_sse41, chacha20_poly1305_open_sse41},
  };
  return paths;
}

class KernelTest : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    // Checked before the body, because a kernel run without its instructions would end the whole
    // program.
    for (const auto& f : GetParam().needs) TESSIL_REQUIRE_CPU(f);
  }
};

std::string path_name(const ::testing::TestParamInfo<Path>& info) { return info.param.name; }

// 600 and 1600 leave seal a last pass of four blocks and open one of two (256-bit path).
const size_t kInLens[] = {0,   1,   15,  16,  17,  127, 128, 129, 191, 192,  193,  255,
                          256, 257, 319, 320, 321, 447, 448, 449, 511, 512,  513,  600,
                          800, 1000, 1472, 1600, 1800, 2100};
// Covers no additional data, a partial block, exactly one block, one byte over it and one byte
// short of two.
const size_t kAdLens[] = {0, 13, 16, 17, 31};

TEST_P(KernelTest, GridAgreesWithThePlainConstructionInPlaceAndAtGuardPages) {
  std::mt19937_64 rng(51);
  // One key and nonce serve the whole grid; reuse does no harm in a test that only compares bytes.
  const Bytes key = tessil_test::random_bytes(rng, 32), nonce = tessil_test::random_bytes(rng, 12);
  for (const size_t ad_len : kAdLens) {
    for (const size_t in_len : kInLens) {
      const Bytes ad = tessil_test::random_bytes(rng, ad_len), pt = tessil_test::random_bytes(rng, in_len);
      const Bytes want = reference_seal(key, nonce, ad, pt);
      // Seal, with in, out and ad each ending just before an inaccessible page.
      tessil_test::GuardedBuffer gin(in_len), gout(in_len), gad(ad_len);
      tessil::tessil_memcpy(gin.data(), pt.data(), in_len);
      tessil::tessil_memcpy(gad.data(), ad.data(), ad_len);
      // The record is filled afresh for each call, because the kernel writes its tag into it.
      chacha20_poly1305_seal_data sd;
      tessil::tessil_memcpy(sd.in.key, key.data(), 32);
      // Counter 0 is the block that yields the Poly1305 key; the data follows from block 1, as in
      // reference_seal.
      sd.in.counter = 0;
      tessil::tessil_memcpy(sd.in.nonce, nonce.data(), 12);
      sd.in.extra_ciphertext = nullptr;
      sd.in.extra_ciphertext_len = 0;
      GetParam().seal(gout.data(), gin.data(), in_len, gad.data(), ad_len, &sd);
      // Joins output and tag so that one comparison covers both against the reference layout.
      Bytes got(gout.data(), gout.data() + in_len);
      got.insert(got.end(), sd.out.tag, sd.out.tag + 16);
      ASSERT_EQ(to_hex(got), to_hex(want)) << ad_len << "/" << in_len;
      // Open in place over the ciphertext.
      tessil::tessil_memcpy(gin.data(), want.data(), in_len);
      chacha20_poly1305_open_data od;
      std::memcpy(od.in.key, key.data(), 32);
      od.in.counter = 0;
      std::memcpy(od.in.nonce, nonce.data(), 12);
      // Input and output are the same buffer, so the kernel must hash each piece of ciphertext
      // before overwriting it. A slip in that order shows up as a wrong tag.
      GetParam().open(gin.data(), gin.data(), in_len, gad.data(), ad_len, &od);
      EXPECT_EQ(to_hex(gin.data(), in_len), to_hex(pt)) << ad_len << "/" << in_len;
      // open reports the tag it computed, not a verdict, so it is compared here with the one from
      // sealing.
      EXPECT_EQ(to_hex(od.out.tag, 16), to_hex(want.data() + in_len, 16)) << ad_len << "/" << in_len;
    }
  }
}

TEST_P(KernelTest, ExtraCiphertextIsHashedAfterThePlaintextsCiphertext) {
  std::mt19937_64 rng(52);
  const Bytes key = tessil_test::random_bytes(rng, 32), nonce = tessil_test::random_bytes(rng, 12);
  // The sums matter as much as the parts: 15 + 1 fills a 16-byte Poly1305 block exactly, 15 + 17
  // fills two, and 16 + 1 starts a new one.
  for (const size_t pt_len : {0u, 1u, 15u, 16u, 130u}) {
    for (const size_t extra_len : {1u, 15u, 16u, 17u, 40u}) {
      const Bytes ad = tessil_test::random_bytes(rng, 9), all = tessil_test::random_bytes(rng, pt_len + extra_len);
      // Sealing the concatenation gives the expected answer for the split call: first the
      // plaintext's ciphertext, then that of the extra part, then the tag over both.
      const Bytes want = reference_seal(key, nonce, ad, all);
      tessil_test::GuardedBuffer extra(extra_len);
      // The kernel expects the extra part already encrypted, so it is cut out of the reference.
      // The buffer ends at a guard page, which exposes a read past extra_len.
      std::memcpy(extra.data(), want.data() + pt_len, extra_len);
      chacha20_poly1305_seal_data sd;
      std::memcpy(sd.in.key, key.data(), 32);
      sd.in.counter = 0;
      std::memcpy(sd.in.nonce, nonce.data(), 12);
      sd.in.extra_ciphertext = extra.data();
      sd.in.extra_ciphertext_len = extra_len;
      Bytes out(pt_len);
      // Only the first pt_len bytes of `all` are passed as plaintext; the rest reach the kernel as
      // ciphertext through the record.
      GetParam().seal(out.data(), all.data(), pt_len, ad.data(), ad.size(), &sd);
      EXPECT_EQ(to_hex(out), to_hex(want.data(), pt_len));
      EXPECT_EQ(to_hex(sd.out.tag, 16), to_hex(want.data() + pt_len + extra_len, 16))
          << pt_len << "+" << extra_len;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(All, KernelTest, ::testing::ValuesIn(kernel_paths()), path_name);

// Under memcheck: with the key, the plaintext and the ciphertext secret, neither kernel path
// branches on them or computes an address from them (the lengths are public).
TEST(ConstantTimeChaChaPolyKernels, SealAndOpen) {
  for (const Path& path : kernel_paths()) {
    bool runs = true;
    // A path the processor cannot run is passed over, so the test can still check the other one.
    for (const auto& f : path.needs) runs = runs && tessil_test::cpu_has(f);
    if (!runs) continue;
    for (const size_t in_len : {0u, 15u, 100u, 320u, 700u, 1300u}) {
      // The extra byte keeps the buffer non-empty for length 0 and serves as a sentinel, since the
      // final comparison includes it.
      std::vector<uint8_t> buf(in_len + 1, 0x5c), ad(13, 0x17);
      chacha20_poly1305_seal_data sd;
      std::memset(sd.in.key, 0x42, 32);
      sd.in.counter = 0;
      std::memset(sd.in.nonce, 0x07, 12);
      sd.in.extra_ciphertext = nullptr;
      sd.in.extra_ciphertext_len = 0;
      // Only the key and the buffer are marked. Lengths, nonce and additional data stay public, so
      // branches on them are not reported.
      tessil_test::secret(sd.in.key, 32);
      tessil_test::secret(buf.data(), buf.size());
      path.seal(buf.data(), buf.data(), in_len, ad.data(), ad.size(), &sd);
      // The comparison below branches on the tag, which would be reported if it were still marked.
      // The ciphertext stays secret for the open that follows.
      tessil_test::declassify(sd.out.tag, 16);
      chacha20_poly1305_open_data od;
      std::memset(od.in.key, 0x42, 32);
      od.in.counter = 0;
      std::memset(od.in.nonce, 0x07, 12);
      tessil_test::secret(od.in.key, 32);
      path.open(buf.data(), buf.data(), in_len, ad.data(), ad.size(), &od);
      tessil_test::declassify(od.out.tag, 16);
      // Released only after open has finished, just before the comparison reads it.
      tessil_test::declassify(buf.data(), buf.size());
      EXPECT_EQ(to_hex(od.out.tag, 16), to_hex(sd.out.tag, 16)) << path.name << " " << in_len;
      EXPECT_EQ(buf, std::vector<uint8_t>(in_len + 1, 0x5c)) << path.name << " " << in_len;
    }
  }
}

// Ties a context to a scope. It is zeroed before init, so cleanup in the destructor has a defined
// object to work on even when init fails; the result is kept in `ok` for the test to check.
struct Ctx {
  EVP_AEAD_CTX ctx;
  int ok;
  explicit Ctx(const Bytes& key, size_t tag_len = 0) {
    EVP_AEAD_CTX_zero(&ctx);
    ok = EVP_AEAD_CTX_init(&ctx, EVP_aead_chacha20_poly1305(), key.data(), key.size(), tag_len, nullptr);
  }
  ~Ctx() { EVP_AEAD_CTX_cleanup(&ctx); }
};

TEST(ChaChaPolyAead, RecordAndRfcExample) {
  const EVP_AEAD* a = EVP_aead_chacha20_poly1305();
  EXPECT_EQ(a->key_len, 32);
  EXPECT_EQ(a->nonce_len, 12);
  EXPECT_EQ(a->overhead, 16);
  EXPECT_EQ(a->aead_id, 5);
  // No direct open exists in the table, so the open call below must be served by open_gather.
  EXPECT_EQ(a->open, nullptr);
  // RFC 8439 section 2.8.2.
  const Bytes key = from_hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const Bytes nonce = from_hex("070000004041424344454647");
  const Bytes ad = from_hex("50515253c0c1c2c3c4c5c6c7");
  const std::string text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  const Bytes pt(text.begin(), text.end());
  const std::string want =
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69"
      "da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad6759"
      "45585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691";
  Ctx c(key);
  ASSERT_EQ(c.ok, 1);
  // Sealing adds exactly the 16-byte tag to the plaintext length.
  Bytes out(pt.size() + 16);
  size_t len;
  ASSERT_EQ(EVP_AEAD_CTX_seal(&c.ctx, out.data(), &len, out.size(), nonce.data(), 12, pt.data(),
                              pt.size(), ad.data(), ad.size()),
            1);
  EXPECT_EQ(to_hex(out.data(), len), want);
  // Sized like the sealed message, 16 bytes more than the plaintext; `len` then says how much was
  // really recovered.
  Bytes back(out.size());
  ASSERT_EQ(EVP_AEAD_CTX_open(&c.ctx, back.data(), &len, back.size(), nonce.data(), 12, out.data(),
                              out.size(), ad.data(), ad.size()),
            1);
  EXPECT_EQ(to_hex(back.data(), len), to_hex(pt));
}

TEST(ChaChaPolyAead, TagLengthsExtraInputAndErrors) {
  // Starts from an empty queue, so the reasons read below belong to this test.
  ERR_clear_error();
  std::mt19937_64 rng(53);
  const Bytes key = tessil_test::random_bytes(rng, 32), nonce = tessil_test::random_bytes(rng, 12);
  const Bytes pt = tessil_test::random_bytes(rng, 100), ad = tessil_test::random_bytes(rng, 13);
  // The default length, a shortened tag and the first length beyond the maximum of 16.
  Ctx full(key, 0), twelve(key, 12), bad(key, 17);
  ASSERT_EQ(full.ok, 1);
  ASSERT_EQ(twelve.ok, 1);
  EXPECT_EQ(bad.ok, 0);
  EXPECT_EQ(last_reason(), 117u);
  EXPECT_EQ(full.ctx.tag_len, 16);
  // 100 bytes of plaintext plus a tag of 16 or 12 bytes.
  Bytes a(116), b(112);
  size_t la, lb;
  ASSERT_EQ(EVP_AEAD_CTX_seal(&full.ctx, a.data(), &la, a.size(), nonce.data(), 12, pt.data(), 100, ad.data(), 13), 1);
  ASSERT_EQ(EVP_AEAD_CTX_seal(&twelve.ctx, b.data(), &lb, b.size(), nonce.data(), 12, pt.data(), 100, ad.data(), 13), 1);
  // The shortened tag is a prefix of the full one, so the first 112 bytes of both results agree.
  EXPECT_EQ(to_hex(b.data(), 112), to_hex(a.data(), 112));
  // Extra input: ciphertext || extra ciphertext || tag = sealing the concatenation.
  for (const size_t split : {99u, 64u, 60u, 1u}) {
    // A split of 64 starts the extra input on a fresh key stream block. A split of 60 leaves 40
    // extra bytes, of which 4 use the end of block 1 and 36 use block 2. A split of 99 leaves a
    // single byte.
    Bytes out(split), tag(100 - split + 16);
    size_t tl;
    ASSERT_EQ(EVP_AEAD_CTX_seal_scatter(&full.ctx, out.data(), tag.data(), &tl, tag.size(), nonce.data(), 12,
                                        pt.data(), split, pt.data() + split, 100 - split, ad.data(), 13),
              1);
    out.insert(out.end(), tag.begin(), tag.end());
    // The extra ciphertext and tag were written to one buffer, so appending it must reproduce the
    // one-piece result.
    EXPECT_EQ(to_hex(out), to_hex(a)) << split;
    // One byte short: refused before anything is written (the interface then zeroes).
    Bytes small(100 - split + 15, 0x77);
    EXPECT_EQ(EVP_AEAD_CTX_seal_scatter(&full.ctx, out.data(), small.data(), &tl, small.size(), nonce.data(),
                                        12, pt.data(), split, pt.data() + split, 100 - split, ad.data(), 13),
              0);
    EXPECT_EQ(last_reason(), 103u);
  }
  // Wrong tag length, flipped bits: 101 with the output zeroed.
  Bytes o(116, 0x55);
  // The first 12 bytes of this tag are right for the context, yet 16 bytes are offered where 12
  // are configured, so the length alone causes the refusal.
  EXPECT_EQ(EVP_AEAD_CTX_open_gather(&twelve.ctx, o.data(), nonce.data(), 12, a.data(), 100, a.data() + 100, 16,
                                     ad.data(), 13),
            0);
  EXPECT_EQ(last_reason(), 101u);
  // The first and last ciphertext bytes, then the first and last tag bytes, so a comparison that
  // covered only part of the tag would be caught.
  for (const size_t flip : {size_t{0}, size_t{99}, size_t{100}, size_t{115}}) {
    Bytes damaged = a;
    damaged[flip] ^= 0x10;
    size_t l;
    EXPECT_EQ(EVP_AEAD_CTX_open(&full.ctx, o.data(), &l, o.size(), nonce.data(), 12, damaged.data(), 116,
                                ad.data(), 13),
              0);
    EXPECT_EQ(last_reason(), 101u);
    // The method may already have decrypted into the buffer; the interface must not let any of
    // that through after a failure.
    EXPECT_EQ(o, Bytes(116, 0));
  }
  Bytes bad_ad = ad;
  // The additional data is authenticated but not part of the sealed message, so a change there
  // must also fail the open.
  bad_ad[0] ^= 1;
  size_t l;
  EXPECT_EQ(EVP_AEAD_CTX_open(&full.ctx, o.data(), &l, o.size(), nonce.data(), 12, a.data(), 116, bad_ad.data(), 13), 0);
  EXPECT_EQ(last_reason(), 101u);
  // With the right inputs the same context still opens, so the failures before it did not damage
  // it.
  EXPECT_EQ(EVP_AEAD_CTX_open(&full.ctx, o.data(), &l, o.size(), nonce.data(), 12, a.data(), 116, ad.data(), 13), 1);
  // Nonce sizes and the length limit through the method.
  EXPECT_EQ(EVP_AEAD_CTX_seal(&full.ctx, o.data(), &l, o.size(), nonce.data(), 8, pt.data(), 10, nullptr, 0), 0);
  EXPECT_EQ(last_reason(), 121u);
  const EVP_AEAD* m = EVP_aead_chacha20_poly1305();
  uint8_t tag[16];
  size_t tl;
  // Calls the method directly with a claimed length far beyond the 100 bytes behind pt. This
  // relies on the length being refused before the input is read.
  EXPECT_EQ(m->seal_scatter(&full.ctx, o.data(), tag, &tl, 16, nonce.data(), 12, pt.data(),
                            (size_t{1} << 38) - 64, nullptr, 0, nullptr, 0),
            0);
  EXPECT_EQ(last_reason(), 117u);
  // The tag buffer is uninitialised, which is harmless because the length check returns before the
  // tag is compared.
  EXPECT_EQ(m->open_gather(&full.ctx, o.data(), nonce.data(), 12, pt.data(), (size_t{1} << 38) - 64, tag, 16,
                           nullptr, 0),
            0);
  EXPECT_EQ(last_reason(), 117u);
  ERR_clear_error();
}

TEST(ChaChaPolyAead, Wycheproof) {
  // Each case gives key, nonce, additional data, message, ciphertext and tag in hex, together with
  // the expected verdict.
  const auto doc = tessil_test::read_wycheproof("chacha20_poly1305_test.json");
  int checked = 0;
  for (const auto& g : doc["testGroups"]) {
    for (const auto& t : g["tests"]) {
      const Bytes key = from_hex(t["key"].get<std::string>()), iv = from_hex(t["iv"].get<std::string>()),
                  aad = from_hex(t["aad"].get<std::string>()), msg = from_hex(t["msg"].get<std::string>()),
                  ct = from_hex(t["ct"].get<std::string>()), tag = from_hex(t["tag"].get<std::string>());
      const std::string id = "tcId " + std::to_string(t["tcId"].get<int>());
      Ctx c(key);
      ASSERT_EQ(c.ok, 1) << id;
      // The interface takes ciphertext and tag as one string, while the cases list them apart.
      Bytes sealed = ct;
      sealed.insert(sealed.end(), tag.begin(), tag.end());
      Bytes out(sealed.size());
      size_t len;
      const int ok = EVP_AEAD_CTX_open(&c.ctx, out.data(), &len, out.size(), iv.data(), iv.size(), sealed.data(),
                                       sealed.size(), aad.data(), aad.size());
      // Handled before the verdict is looked at, because a wrong nonce size has its own reason,
      // 121, instead of the 101 of a failed tag.
      if (iv.size() != 12) {
        // These cases carry no tag: the nonce size is refused by seal and by open_gather.
        EXPECT_EQ(ok, 0) << id;
        Bytes o(msg.size() + 16);
        EXPECT_EQ(EVP_AEAD_CTX_seal(&c.ctx, o.data(), &len, o.size(), iv.data(), iv.size(), msg.data(),
                                    msg.size(), aad.data(), aad.size()),
                  0);
        EXPECT_EQ(last_reason(), 121u) << id;
        // Any 16 bytes will do: the nonce size is checked before the tag.
        const Bytes some_tag(16, 0);
        EXPECT_EQ(EVP_AEAD_CTX_open_gather(&c.ctx, o.data(), iv.data(), iv.size(), ct.data(), ct.size(),
                                           some_tag.data(), 16, aad.data(), aad.size()),
                  0);
        EXPECT_EQ(last_reason(), 121u) << id;
      } else if (t["result"] == "invalid") {
        EXPECT_EQ(ok, 0) << id;
        // A forged message must fail as a bad tag; another reason would mean it was refused for
        // something else.
        EXPECT_EQ(last_reason(), 101u) << id;
      } else {
        EXPECT_EQ(ok, 1) << id;
        EXPECT_EQ(to_hex(out.data(), len), to_hex(msg)) << id;
      }
      checked++;
    }
  }
  // Guards against a document that parses but holds few or no cases.
  EXPECT_GT(checked, 200);
  ERR_clear_error();
}

// Run under each mask: the front chooses the 256-bit, 128-bit or generic path, and all agree.
TEST(DispatchChaChaPoly, GridThroughTheAeadEqualsThePlainConstruction) {
  std::mt19937_64 rng(54);
  const Bytes key = tessil_test::random_bytes(rng, 32), nonce = tessil_test::random_bytes(rng, 12);
  // One context serves the whole grid, which also shows that sealing and opening leave it
  // reusable.
  Ctx c(key);
  ASSERT_EQ(c.ok, 1);
  for (const size_t ad_len : kAdLens) {
    for (const size_t in_len : kInLens) {
      const Bytes ad = tessil_test::random_bytes(rng, ad_len), pt = tessil_test::random_bytes(rng, in_len);
      const Bytes want = reference_seal(key, nonce, ad, pt);
      Bytes out(in_len + 16);
      size_t len;
      ASSERT_EQ(EVP_AEAD_CTX_seal(&c.ctx, out.data(), &len, out.size(), nonce.data(), 12, pt.data(), in_len,
                                  ad.data(), ad_len),
                1);
      ASSERT_EQ(to_hex(out), to_hex(want)) << ad_len << "/" << in_len;
      // Opens in place: output and input are the same buffer, and its last 16 bytes are the tag.
      ASSERT_EQ(EVP_AEAD_CTX_open(&c.ctx, out.data(), &len, out.size(), nonce.data(), 12, out.data(), out.size(),
                                  ad.data(), ad_len),
                1);
      EXPECT_EQ(to_hex(out.data(), len), to_hex(pt));
    }
  }
}

TEST(ChaChaPolyPython, AgreesBothWays) {
  std::mt19937_64 rng(55);
  std::ostringstream cases;
  struct Case {
    Bytes key, nonce, aad, pt;
  };
  std::vector<Case> ours;
  for (int i = 0; i < 30; i++) {
    // Braced initialisers are evaluated left to right, so the seed fixes each case. Additional
    // data is under 40 bytes and plaintext under 2000, and both can be empty.
    Case c{tessil_test::random_bytes(rng, 32), tessil_test::random_bytes(rng, 12),
           tessil_test::random_bytes(rng, rng() % 40), tessil_test::random_bytes(rng, rng() % 2000)};
    // An empty field is written as "-", because split() in the script would drop it and shift the
    // others.
    cases << to_hex(c.key) << " " << to_hex(c.nonce) << " " << (c.aad.empty() ? "-" : to_hex(c.aad)) << " "
          << (c.pt.empty() ? "-" : to_hex(c.pt)) << "\n";
    ours.push_back(c);
  }
  // encrypt takes nonce, data, additional data in that order, hence n,p,a although the line lists
  // a before p. It returns ciphertext followed by the tag, the layout used here.
  const std::string text = tessil_test::python_output(
      "import sys\n"
      "from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305\n"
      "for line in open(sys.argv[1]):\n"
      "  k,n,a,p=[bytes.fromhex('' if x=='-' else x) for x in line.split()]\n"
      "  print(ChaCha20Poly1305(k).encrypt(n,p,a).hex())\n",
      cases.str());
  std::istringstream lines(text);
  for (const auto& c : ours) {
    std::string theirs;
    // The script prints one line per case in input order; the extraction fails if it stopped
    // early.
    ASSERT_TRUE(lines >> theirs);
    Ctx ctx(c.key);
    Bytes sealed(c.pt.size() + 16);
    size_t len;
    ASSERT_EQ(EVP_AEAD_CTX_seal(&ctx.ctx, sealed.data(), &len, sealed.size(), c.nonce.data(), 12, c.pt.data(),
                                c.pt.size(), c.aad.data(), c.aad.size()),
              1);
    EXPECT_EQ(to_hex(sealed), theirs);
    // Opens the bytes the other implementation produced, so each side has read the other's format.
    const Bytes tb = from_hex(theirs);
    Bytes opened(tb.size());
    ASSERT_EQ(EVP_AEAD_CTX_open(&ctx.ctx, opened.data(), &len, opened.size(), c.nonce.data(), 12, tb.data(),
                                tb.size(), c.aad.data(), c.aad.size()),
              1);
    EXPECT_EQ(to_hex(opened.data(), len), to_hex(c.pt));
  }
}

// Seal and open on a thread whose stack is a private mapping filled with 0xA5: afterwards no
// 8-byte run of the key, of the one-time Poly1305 key or of r is left on it.
struct StackScanJob {
  // The job belongs to the starting thread, so its copy of the key is not on the stack that gets
  // scanned.
  Bytes key, nonce, pt;
  bool done = false;
};

void* stack_scan_thread(void* arg) {
  auto* job = static_cast<StackScanJob*>(arg);
  // This context is on the scanned stack and holds a copy of the key, so the function has to wipe
  // it itself before returning.
  EVP_AEAD_CTX ctx;
  EVP_AEAD_CTX_zero(&ctx);
  if (EVP_AEAD_CTX_init(&ctx, EVP_aead_chacha20_poly1305(), job->key.data(), 32, 0, nullptr)) {
    // 300 bytes of plaintext plus 16 of tag; `back` has the same size, given as a plain number.
    uint8_t out[300 + 16], back[316];
    size_t len;
    // done is set only after both calls succeed. Otherwise a seal that failed early, before using
    // the key, would leave nothing to find and the scan would prove nothing.
    if (EVP_AEAD_CTX_seal(&ctx, out, &len, sizeof out, job->nonce.data(), 12, job->pt.data(), 300,
                          nullptr, 0) &&
        EVP_AEAD_CTX_open(&ctx, back, &len, sizeof back, job->nonce.data(), 12, out, len, nullptr, 0)) {
      job->done = true;
    }
    // Removes the copies this function made, so that a hit in the scan points to the library's own
    // frames.
    TESSIL_cleanse(&ctx, sizeof ctx);
    TESSIL_cleanse(back, sizeof back);
  }
  return nullptr;
}

// Run in a child with LD_BIND_NOW: lazy symbol binding saves every vector register to the stack
// on a first call, which would leave copies that no library code made.
TEST(ChaChaPolyWipe, NoKeyMaterialIsLeftOnTheStack) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer enlarges a thread stack smaller than its minimum, which a stack given by
  // address cannot be: the scanned thread does not start (EINVAL).
  GTEST_SKIP() << "needs a thread on a stack of our own, which ThreadSanitizer refuses";
#endif
  // The first run only starts the child and checks its exit status; the child enters the same test
  // again and carries on below.
  if (!test_support::in_child()) {
    // The capability mask is handed on, so the child exercises the same path as the parent was
    // asked to; unset is passed as an empty string.
    const auto r = test_support::run_current_test_in_child(
        {{"LD_BIND_NOW", "1"}, {"TESSIL_ia32cap", getenv("TESSIL_ia32cap") ? getenv("TESSIL_ia32cap") : ""}});
    EXPECT_EQ(r.status, 0) << r.output;
    return;
  }
  std::mt19937_64 rng(56);
  StackScanJob job{tessil_test::random_bytes(rng, 32), tessil_test::random_bytes(rng, 12),
                   tessil_test::random_bytes(rng, 300)};
  // The one-time key (block 0) and r as clamped from it.
  uint8_t otk[32] = {};
  // Repeats the derivation that sealing uses, to know which bytes to search for.
  CRYPTO_chacha_20(otk, otk, 32, job.key.data(), job.nonce.data(), 0);
  uint8_t r[16];
  std::memcpy(r, otk, 16);
  // Clears the top four bits of bytes 3, 7, 11 and 15 and the low two bits of bytes 4, 8 and 12.
  // The clamped form is searched for separately because it differs from the first half of the
  // one-time key.
  const uint8_t clamp[16] = {0xff, 0xff, 0xff, 0x0f, 0xfc, 0xff, 0xff, 0x0f,
                             0xfc, 0xff, 0xff, 0x0f, 0xfc, 0xff, 0xff, 0x0f};
  for (int i = 0; i < 16; i++) r[i] &= clamp[i];
  tessil_test::ScannedStack stack;
  // Runs the job on the scanned stack, while job, otk and r stay in this function's frame on
  // another one.
  stack.run([&] { stack_scan_thread(&job); });
  // Comes first in meaning: the three searches say something only if seal and open really ran.
  EXPECT_TRUE(job.done);
  EXPECT_FALSE(stack.holds(job.key.data(), 32)) << "key";
  EXPECT_FALSE(stack.holds(otk, 32)) << "one-time key";
  EXPECT_FALSE(stack.holds(r, 16)) << "r";
}

}  // namespace
