/*
 * Exercises the AEAD entry points through the AES-GCM records. The first tests pin down the
 * records' fields, the order of the interface's checks, the zeroed outputs and the life of a
 * context. The next ones cover tag lengths, split input and the nonce rules of the TLS records,
 * including the saved TLS 1.3 state. The last ones run NIST and Wycheproof vectors and compare
 * results with a Python library. Most contexts live in a small wrapper that initialises and cleans
 * up, and failures are identified by the newest reason on the error queue.
 */
#include "tessil/crypto/core/cipher/aead.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/aes/aes.hpp"
#include "tessil/crypto/core/cipher/internal.hpp"
#include "tessil/crypto/core/modes/gcm.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/vectors.hpp"
#include "tessil/test/wycheproof.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

// An initialised context, cleaned up at the end of the test.
struct Aead {
  EVP_AEAD_CTX ctx;
  // Zeroed first, so the state bytes that init does not write are the same in every context; the
  // state comparison in the TLS 1.3 test needs that. A failed init is recorded in ok rather than
  // asserted, so tests can build contexts that must be refused, and the destructor is then a
  // no-op.
  Aead(const EVP_AEAD* aead, const Bytes& key, size_t tag_len = 0) {
    EVP_AEAD_CTX_zero(&ctx);
    ok = EVP_AEAD_CTX_init(&ctx, aead, key.data(), key.size(), tag_len, nullptr);
  }
  ~Aead() { EVP_AEAD_CTX_cleanup(&ctx); }
  int ok;
};

// Peeks at the newest entry without removing it, so older entries do not disturb the result and
// repeated reads agree.
uint32_t last_reason() { return uint32_t(ERR_GET_REASON(ERR_peek_last_error())); }

bool all_zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; i++) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Any length other than 16 gets the 256-bit record, where init then refuses everything but 32
// bytes.
const EVP_AEAD* aes_gcm_for(size_t key_len) {
  return key_len == 16 ? EVP_aead_aes_128_gcm() : EVP_aead_aes_256_gcm();
}

TEST(AeadRecords, AesGcmRecordsCarryTheirParameters) {
  struct Row {
    const EVP_AEAD* aead;
    unsigned key_len, id;
    bool tls13;
  };
  const Row rows[] = {{EVP_aead_aes_128_gcm(), 16, 16, false},
                      {EVP_aead_aes_256_gcm(), 32, 18, false},
                      {EVP_aead_aes_128_gcm_tls12(), 16, 21, false},
                      {EVP_aead_aes_256_gcm_tls12(), 32, 22, false},
                      {EVP_aead_aes_128_gcm_tls13(), 16, 23, true},
                      {EVP_aead_aes_256_gcm_tls13(), 32, 24, true}};
  for (const auto& r : rows) {
    EXPECT_EQ(r.aead->key_len, r.key_len);
    EXPECT_EQ(r.aead->aead_id, r.id);
    EXPECT_EQ(r.aead->nonce_len, 12);
    EXPECT_EQ(r.aead->overhead, 16);
    EXPECT_EQ(r.aead->max_tag_len, 16);
    EXPECT_EQ(r.aead->seal_scatter_supports_extra_in, 1);
    // With no open of their own, these records take the path in EVP_AEAD_CTX_open that splits off
    // the tag and calls open_gather.
    EXPECT_EQ(r.aead->open, nullptr);
    EXPECT_EQ(r.aead->init_with_direction, nullptr);
    EXPECT_EQ(r.aead->get_iv, nullptr);
    EXPECT_EQ(r.aead->tag_len, nullptr);
    // Only the TLS 1.3 records can save and restore their nonce state.
    EXPECT_EQ(r.aead->serialize_state != nullptr, r.tls13);
    EXPECT_EQ(r.aead->deserialize_state != nullptr, r.tls13);
  }
  // Repeated calls return the same object, so records can be compared by address.
  EXPECT_EQ(EVP_aead_aes_128_gcm(), EVP_aead_aes_128_gcm());
}

// The interface's own checks, in their order, and the zeroed outputs after each failure.
TEST(AeadInterface, ChecksAndZeroedOutputs) {
  ERR_clear_error();
  // One key and nonce serve the whole test, which is why the ciphertext sealed into out further
  // down can be opened again later.
  const Bytes key(16, 1), nonce(12, 2);
  Aead a(EVP_aead_aes_128_gcm(), key);
  ASSERT_EQ(a.ok, 1);
  Bytes buf(64, 0x33);
  size_t out_len = 99;
  // In place.
  EXPECT_EQ(EVP_AEAD_CTX_seal(&a.ctx, buf.data(), &out_len, buf.size(), nonce.data(), 12, buf.data(),
                              20, nullptr, 0),
            1);
  // 20 bytes of ciphertext and a 16-byte tag.
  EXPECT_EQ(out_len, 36u);
  // out one byte above in.
  Bytes big(128, 0x44);
  // The output covers bytes 1 to 60 of the buffer and the input bytes 0 to 19: they meet without
  // sharing a start, so the call is refused.
  EXPECT_EQ(EVP_AEAD_CTX_seal(&a.ctx, big.data() + 1, &out_len, 60, nonce.data(), 12, big.data(),
                              20, nullptr, 0),
            0);
  EXPECT_EQ(last_reason(), 115u);
  EXPECT_EQ(out_len, 0u);
  // All 60 bytes offered are cleared, although a successful seal would have used 36, and the input
  // bytes under them are lost as well.
  EXPECT_TRUE(all_zero(big.data() + 1, 60));
  // max_out_len one short of in_len + tag, and exact.
  Bytes in(20, 5), out(36, 0x55);
  // 35 passes the interface's own check against in_len = 20, so the refusal comes from the method,
  // which is left 15 bytes for a 16-byte tag.
  EXPECT_EQ(EVP_AEAD_CTX_seal(&a.ctx, out.data(), &out_len, 35, nonce.data(), 12, in.data(), 20,
                              nullptr, 0),
            0);
  EXPECT_EQ(last_reason(), 103u);
  EXPECT_TRUE(all_zero(out.data(), 35));
  // The result stays in out and is the sealed message for the open checks below.
  EXPECT_EQ(EVP_AEAD_CTX_seal(&a.ctx, out.data(), &out_len, 36, nonce.data(), 12, in.data(), 20,
                              nullptr, 0),
            1);
  EXPECT_EQ(out_len, 36u);
  // in_len + overhead overflows: reported before anything else.
  EXPECT_EQ(EVP_AEAD_CTX_seal(&a.ctx, out.data(), &out_len, 0, nonce.data(), 12, in.data(),
                              SIZE_MAX - 10, nullptr, 0),
            0);
  // SIZE_MAX - 10 + 16 wraps to 5. As max_out_len is 0, the clearing step touches nothing and out
  // keeps its sealed message.
  EXPECT_EQ(last_reason(), 117u);
  // seal_scatter: the tag buffer may not meet the data, except when the data is empty.
  size_t tag_len = 7;
  Bytes s(32, 0);
  // One byte of ciphertext at the start of s would fall inside the 16-byte tag buffer at the same
  // address. Equal starts excuse input against output, but not data against tag.
  EXPECT_EQ(EVP_AEAD_CTX_seal_scatter(&a.ctx, s.data(), s.data(), &tag_len, 16, nonce.data(), 12,
                                      in.data(), 1, nullptr, 0, nullptr, 0),
            0);
  EXPECT_EQ(last_reason(), 115u);
  EXPECT_EQ(tag_len, 0u);
  // With in_len = 0 the data range is empty and ends where the tag begins, so the same pointers
  // are now accepted.
  EXPECT_EQ(EVP_AEAD_CTX_seal_scatter(&a.ctx, s.data(), s.data(), &tag_len, 16, nonce.data(), 12,
                                      in.data(), 0, nullptr, 0, nullptr, 0),
            1);
  EXPECT_EQ(tag_len, 16u);
  // open: shorter than the tag; a flipped tag byte leaves zeros, not plaintext.
  EXPECT_EQ(EVP_AEAD_CTX_open(&a.ctx, s.data(), &out_len, s.size(), nonce.data(), 12, out.data(),
                              15, nullptr, 0),
            0);
  // 15 bytes cannot even hold the tag; this is reported as a failed decryption, not as a size
  // error.
  EXPECT_EQ(last_reason(), 101u);
  // s held the tag written by the previous seal_scatter, so the zeros come from the failed open.
  EXPECT_TRUE(all_zero(s.data(), s.size()));
  Bytes sealed = out;
  // Index 35 is the last byte of the tag. The same XOR further down restores it.
  sealed[35] ^= 1;
  Bytes opened(36, 0x77);
  EXPECT_EQ(EVP_AEAD_CTX_open(&a.ctx, opened.data(), &out_len, opened.size(), nonce.data(), 12,
                              sealed.data(), 36, nullptr, 0),
            0);
  EXPECT_EQ(last_reason(), 101u);
  EXPECT_EQ(out_len, 0u);
  // All 36 bytes offered are zero, not only the 20 where plaintext may have been written.
  EXPECT_TRUE(all_zero(opened.data(), opened.size()));
  sealed[35] ^= 1;
  EXPECT_EQ(EVP_AEAD_CTX_open(&a.ctx, opened.data(), &out_len, opened.size(), nonce.data(), 12,
                              sealed.data(), 36, nullptr, 0),
            1);
  EXPECT_EQ(out_len, 20u);
  EXPECT_EQ(to_hex(opened.data(), 20), to_hex(in));
  // max_out_len below the plaintext.
  EXPECT_EQ(EVP_AEAD_CTX_open(&a.ctx, opened.data(), &out_len, 19, nonce.data(), 12, sealed.data(),
                              36, nullptr, 0),
            0);
  // The plaintext needs 36 - 16 = 20 bytes, and 19 were offered.
  EXPECT_EQ(last_reason(), 103u);
  ERR_clear_error();
}

TEST(AeadInterface, InitCleanupAndFree) {
  ERR_clear_error();
  EVP_AEAD_CTX ctx;
  EVP_AEAD_CTX_zero(&ctx);
  const Bytes key24(24, 1);
  // 24 bytes against a record that wants 16.
  EXPECT_EQ(EVP_AEAD_CTX_init(&ctx, EVP_aead_aes_128_gcm(), key24.data(), 24, 0, nullptr), 0);
  EXPECT_EQ(last_reason(), 120u);
  EXPECT_EQ(ctx.aead, nullptr);
  EVP_AEAD_CTX_cleanup(&ctx);  // a no-op
  EVP_AEAD_CTX_cleanup(&ctx);
  EVP_AEAD_CTX_free(nullptr);
  // Must come from the TESSIL allocator, because EVP_AEAD_CTX_free hands the context back to
  // TESSIL_free.
  auto* heap = static_cast<EVP_AEAD_CTX*>(TESSIL_zalloc(sizeof(EVP_AEAD_CTX)));
  const Bytes key(32, 2);
  ASSERT_EQ(EVP_AEAD_CTX_init(heap, EVP_aead_aes_256_gcm(), key.data(), 32, 0, nullptr), 1);
  // The requested length of 0 was replaced by the real one.
  EXPECT_EQ(heap->tag_len, 16);
  EVP_AEAD_CTX_free(heap);
  // An initialiser without direction missing.
  EVP_AEAD no_init = *EVP_aead_aes_128_gcm();
  // Changes a private copy; the shared record must stay intact for the other tests.
  no_init.init = nullptr;
  // The failure leaves ctx with a null record, so it needs no cleanup.
  EXPECT_EQ(EVP_AEAD_CTX_init(&ctx, &no_init, key.data(), 16, 0, nullptr), 0);
  EXPECT_EQ(last_reason(), 124u);
  ERR_clear_error();
}

TEST(AesGcmAead, TagLengthsExtraInputAndNonces) {
  ERR_clear_error();
  const Bytes key(16, 9), nonce(12, 3), pt(40, 0x61), ad(7, 0x62);
  Aead full(EVP_aead_aes_128_gcm(), key, 0);
  Aead twelve(EVP_aead_aes_128_gcm(), key, 12);
  // One byte more than the record's largest tag. It is built last, so the newest error further
  // down belongs to it.
  Aead too_long(EVP_aead_aes_128_gcm(), key, 17);
  ASSERT_EQ(full.ok, 1);
  ASSERT_EQ(twelve.ok, 1);
  EXPECT_EQ(too_long.ok, 0);
  EXPECT_EQ(last_reason(), 116u);
  EXPECT_EQ(full.ctx.tag_len, 16);
  EXPECT_EQ(twelve.ctx.tag_len, 12);
  Bytes a(56), b(56);
  size_t la, lb;
  ASSERT_EQ(EVP_AEAD_CTX_seal(&full.ctx, a.data(), &la, a.size(), nonce.data(), 12, pt.data(), 40,
                              ad.data(), 7),
            1);
  ASSERT_EQ(EVP_AEAD_CTX_seal(&twelve.ctx, b.data(), &lb, b.size(), nonce.data(), 12, pt.data(), 40,
                              ad.data(), 7),
            1);
  // 40 + 16 for the full tag, and 40 + 12 in the next check.
  EXPECT_EQ(la, 56u);
  EXPECT_EQ(lb, 52u);
  EXPECT_EQ(to_hex(b.data(), 52), to_hex(a.data(), 52));  // the 12-byte tag is a prefix
  // A 12-byte tag context refuses 16-byte tags before decrypting.
  Bytes o(40, 0x99);
  // Ciphertext and tag are genuine; only the tag length disagrees with the context.
  EXPECT_EQ(EVP_AEAD_CTX_open_gather(&twelve.ctx, o.data(), nonce.data(), 12, a.data(), 40,
                                     a.data() + 40, 16, ad.data(), 7),
            0);
  EXPECT_EQ(last_reason(), 101u);
  // Extra input: ciphertext || extra ciphertext || tag equals sealing the concatenation.
  for (const size_t split : {35u, 20u, 16u, 32u}) {
    // Splits 35 and 20 fall inside a 16-byte block, while 16 and 32 fall on a boundary, so both
    // ways of carrying the key stream from one input to the next are covered. The 40-byte tag
    // buffer is exactly enough for the worst case, split 16: 24 extra bytes plus 16 of tag.
    Bytes out(split), tag(40);
    size_t tag_len;
    ASSERT_EQ(EVP_AEAD_CTX_seal_scatter(&full.ctx, out.data(), tag.data(), &tag_len, tag.size(),
                                        nonce.data(), 12, pt.data(), split, pt.data() + split,
                                        40 - split, ad.data(), 7),
              1);
    // For split 35 this is 5 + 16 = 21.
    EXPECT_EQ(tag_len, 40 - split + 16);
    // Joins the two outputs so that they can be compared with the one-piece seal in a.
    out.insert(out.end(), tag.begin(), tag.begin() + long(tag_len));
    EXPECT_EQ(to_hex(out), to_hex(a)) << split;
  }
  // Nonces: 8 bytes work (J0 by GHASH); 0 bytes do not.
  const Bytes n8(8, 4);
  size_t l;
  EXPECT_EQ(EVP_AEAD_CTX_seal(&full.ctx, a.data(), &l, a.size(), n8.data(), 8, pt.data(), 40,
                              nullptr, 0),
            1);
  // Opens what the 8-byte nonce just sealed. o has room for exactly the 40 plaintext bytes.
  EXPECT_EQ(EVP_AEAD_CTX_open(&full.ctx, o.data(), &l, o.size(), n8.data(), 8, a.data(), 56,
                              nullptr, 0),
            1);
  EXPECT_EQ(EVP_AEAD_CTX_seal(&full.ctx, a.data(), &l, a.size(), n8.data(), 0, pt.data(), 40,
                              nullptr, 0),
            0);
  EXPECT_EQ(last_reason(), 111u);
  EXPECT_EQ(EVP_AEAD_CTX_open(&full.ctx, o.data(), &l, o.size(), n8.data(), 0, a.data(), 56,
                              nullptr, 0),
            0);
  // The reason is the nonce size rather than a bad decryption, so the nonce is judged before the
  // tag.
  EXPECT_EQ(last_reason(), 111u);
  ERR_clear_error();
}

TEST(AesGcmAead, Tls12NonceCounterOnlyGrows) {
  ERR_clear_error();
  const Bytes key(16, 5);
  Aead a(EVP_aead_aes_128_gcm_tls12(), key);
  ASSERT_EQ(a.ok, 1);
  // Builds a nonce of four fixed bytes and a big-endian 64-bit counter, then seals an empty
  // message. A nonce_len of 13 leaves one more fixed byte at the end.
  auto seal = [&](uint64_t counter, size_t nonce_len = 12) {
    Bytes nonce(nonce_len, 0xab);
    for (int i = 0; i < 8; i++) nonce[4 + i] = uint8_t(counter >> (56 - 8 * i));
    uint8_t out[32];
    size_t len;
    return EVP_AEAD_CTX_seal(&a.ctx, out, &len, sizeof out, nonce.data(), nonce_len, out, 0,
                             nullptr, 0);
  };
  EXPECT_EQ(seal(0), 1);
  EXPECT_EQ(seal(1), 1);
  // Jumping from 1 to 5 is fine: the counter has to grow, not to be consecutive.
  EXPECT_EQ(seal(5), 1);
  // The next acceptable counter is now 6, so 5 again and then 4 are both refused.
  EXPECT_EQ(seal(5), 0);
  EXPECT_EQ(last_reason(), 125u);
  EXPECT_EQ(seal(4), 0);
  EXPECT_EQ(last_reason(), 125u);
  // Counter 6 would be in order, so the refusal is due to the 13-byte nonce alone, and it has a
  // reason of its own.
  EXPECT_EQ(seal(6, 13), 0);
  EXPECT_EQ(last_reason(), 121u);
  Aead fresh(EVP_aead_aes_256_gcm_tls12(), Bytes(32, 1));
  Bytes nonce(12, 0xff);
  uint8_t out[16];
  size_t len;
  // The counter is the largest 64-bit value and is refused even as the first one: the next allowed
  // value would wrap to 0.
  EXPECT_EQ(EVP_AEAD_CTX_seal(&fresh.ctx, out, &len, 16, nonce.data(), 12, out, 0, nullptr, 0), 0);
  EXPECT_EQ(last_reason(), 125u);
  ERR_clear_error();
}

TEST(AesGcmAead, Tls13LearnsTheMaskFromTheFirstSeal) {
  ERR_clear_error();
  const Bytes key(32, 6);
  Aead a(EVP_aead_aes_256_gcm_tls13(), key);
  ASSERT_EQ(a.ok, 1);
  // Stands for the secret part of a TLS 1.3 nonce. The context is never told it.
  const uint64_t mask = 0x0123456789abcdef;
  // Puts seq ^ mask in the last eight bytes of the nonce, as TLS 1.3 does.
  auto seal = [&](uint64_t seq) {
    Bytes nonce(12, 0x11);
    const uint64_t v = seq ^ mask;
    for (int i = 0; i < 8; i++) nonce[4 + i] = uint8_t(v >> (56 - 8 * i));
    uint8_t out[32];
    size_t len;
    return EVP_AEAD_CTX_seal(&a.ctx, out, &len, sizeof out, nonce.data(), 12, out, 0, nullptr, 0);
  };
  // For sequence number 0 the nonce tail is the mask itself, which is how the context learns it.
  // Later tails are XORed with it to get the sequence number back.
  EXPECT_EQ(seal(0), 1);
  EXPECT_EQ(seal(1), 1);
  EXPECT_EQ(seal(2), 1);
  EXPECT_EQ(seal(7), 1);
  // The tail equals the mask again, so the number comes out as 0, below the 8 that is now the
  // minimum.
  EXPECT_EQ(seal(0), 0);
  EXPECT_EQ(last_reason(), 125u);
  EXPECT_EQ(seal(7), 0);
  // The largest sequence number is refused although it is above the minimum, as in the TLS 1.2
  // record.
  EXPECT_EQ(seal(~uint64_t{0}), 0);
  // The refused calls did not move the counter, so 8 is still the next one.
  EXPECT_EQ(seal(8), 1);
  ERR_clear_error();
}

// NIST files through seal and open (tag length from each record).
TEST(AesGcmAead, Tls13StateSerialisesAndReadsBack) {
  ERR_clear_error();
  Aead a(EVP_aead_aes_128_gcm_tls13(), Bytes(16, 8));
  ASSERT_EQ(a.ok, 1);
  // The state hooks are called through the record, because the header declares no wrapper for
  // them.
  const EVP_AEAD* m = a.ctx.aead;
  // Views the opaque state as the TLS 1.3 structure, so the test can read and set the nonce fields
  // directly.
  auto state = [](const Aead& x) { return aead_state<aead_aes_gcm_tls13_ctx>(&x.ctx); };
  auto serialise = [&](const Aead& x) {
    CBB cbb;
    EXPECT_EQ(CBB_init(&cbb, 0), 1);
    EXPECT_EQ(m->serialize_state(&x.ctx, &cbb), 1);
    uint8_t* der;
    size_t der_len;
    // CBB_finish hands the buffer over to the caller, hence the TESSIL_free once the hex has been
    // made.
    EXPECT_EQ(CBB_finish(&cbb, &der, &der_len), 1);
    const std::string hex = to_hex(der, der_len);
    TESSIL_free(der);
    return hex;
  };
  // A fresh key: SEQUENCE { 1, 0, 0, TRUE }.
  EXPECT_EQ(serialise(a), "300c0201010201000201000101ff");
  // Takes the raw nonce tail, so the mask and the sequence number are visible at each call. An
  // empty message needs room only for the 16-byte tag.
  auto seal = [](Aead& x, uint64_t nonce_tail) {
    Bytes nonce(12, 0x22);
    for (int i = 0; i < 8; i++) nonce[4 + i] = uint8_t(nonce_tail >> (56 - 8 * i));
    uint8_t out[16];
    size_t len;
    return EVP_AEAD_CTX_seal(&x.ctx, out, &len, sizeof out, nonce.data(), 12, out, 0, nullptr, 0);
  };
  // Tail 0x1111 becomes the mask. The next tail decodes to 0x1111 ^ 4 ^ 0x1111 = 4, so the saved
  // minimum is 5.
  ASSERT_EQ(seal(a, 0x1111), 1);
  ASSERT_EQ(seal(a, 0x1111 ^ 4), 1);
  // SEQUENCE { INTEGER 1, INTEGER 5, INTEGER 0x1111, BOOLEAN FALSE }
  const std::string der = serialise(a);
  EXPECT_EQ(der, "300d02010102010502021111010100");

  // The serialised state holds no key, so the second context has to be given the same one.
  Aead b(EVP_aead_aes_128_gcm_tls13(), Bytes(16, 8));
  const Bytes der_bytes = from_hex(der + "aa");  // what follows the SEQUENCE stays in the reader
  CBS cbs;
  CBS_init(&cbs, der_bytes.data(), der_bytes.size());
  ASSERT_EQ(m->deserialize_state(&b.ctx, &cbs), 1);
  // The extra byte after the SEQUENCE is still unread.
  EXPECT_EQ(CBS_len(&cbs), 1u);
  EXPECT_EQ(state(b)->min_next_nonce, 5u);
  EXPECT_EQ(state(b)->mask, 0x1111u);
  EXPECT_EQ(state(b)->first, 0);
  // Key schedule and nonce state now agree byte for byte; this also relies on both contexts having
  // been zeroed before init.
  EXPECT_EQ(std::memcmp(b.ctx.state.opaque, a.ctx.state.opaque, sizeof a.ctx.state.opaque), 0);
  // The restored context goes on where the first one stopped.
  EXPECT_EQ(seal(b, 0x1111 ^ 4), 0);
  EXPECT_EQ(last_reason(), 125u);
  // Number 4 was already used before the state was saved; 5 is the first one free.
  EXPECT_EQ(seal(b, 0x1111 ^ 5), 1);

  // Largest values and TRUE round-trip through a fresh context.
  state(a)->min_next_nonce = ~uint64_t{0};
  // With the top bit set, DER needs a leading zero byte to keep the INTEGER positive, so both
  // numbers take nine content bytes.
  state(a)->mask = uint64_t{1} << 63;
  // Any non-zero value is written as TRUE and reads back as 1.
  state(a)->first = 7;
  const Bytes big = from_hex(serialise(a));
  CBS_init(&cbs, big.data(), big.size());
  ASSERT_EQ(m->deserialize_state(&b.ctx, &cbs), 1);
  EXPECT_EQ(state(b)->min_next_nonce, ~uint64_t{0});
  EXPECT_EQ(state(b)->mask, uint64_t{1} << 63);
  EXPECT_EQ(state(b)->first, 1);

  // Refused inputs (141): the fields already read stay replaced.
  struct Bad {
    const char* hex;
    // What b must hold after the refusal, not what the input contains.
    uint64_t min_next_nonce, mask;
  };
  // The order of the rows matters, because they all run on b and a refused input may already have
  // replaced a field. The first row stops at the version and leaves the values of the round trip
  // above. The second gets as far as 9 and 0x22ff, and the third replaces only the counter with 3,
  // which the following rows leave alone. The last row fails at the BOOLEAN, after both numbers
  // were stored.
  const Bad bad[] = {
      {"300d02010202010502021111010100", ~uint64_t{0}, uint64_t{1} << 63},  // version 2
      {"300a020101020109020222ff", 9, 0x22ff},                            // ends after the mask
      {"3006020101020103", 3, 0x22ff},                                    // ends after the counter
      {"300d020101020105020211110101", 3, 0x22ff},                        // SEQUENCE cut short
      {"", 3, 0x22ff},
      {"310d02010102010502021111010100", 3, 0x22ff},                      // a SET
      {"300e0201010202000502021111010100", 3, 0x22ff},                    // non-minimal INTEGER
      {"300d02010102010502021111010101", 5, 0x1111},                      // BOOLEAN 01 is not DER
  };
  for (const Bad& c : bad) {
    // Kept in a variable because the reader only points into these bytes.
    const Bytes in = from_hex(c.hex);
    CBS_init(&cbs, in.data(), in.size());
    ERR_clear_error();
    EXPECT_EQ(m->deserialize_state(&b.ctx, &cbs), 0) << c.hex;
    EXPECT_EQ(last_reason(), 141u) << c.hex;
    EXPECT_EQ(state(b)->min_next_nonce, c.min_next_nonce) << c.hex;
    EXPECT_EQ(state(b)->mask, c.mask) << c.hex;
  }

  // A builder that cannot grow: 65.
  uint8_t small[4];
  CBB fixed;
  // Four bytes, while even the state of a fresh key takes 14.
  ASSERT_EQ(CBB_init_fixed(&fixed, small, sizeof small), 1);
  ERR_clear_error();
  EXPECT_EQ(m->serialize_state(&a.ctx, &fixed), 0);
  // The failure is reported under the cipher library, although it arose in the byte builder.
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), 30);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), 65);
  CBB_cleanup(&fixed);
  ERR_clear_error();
}

TEST(AesGcmAead, NistFilesThroughSealAndOpen) {
  int checked = 0;
  for (const char* bits : {"128", "256"}) {
    for (const char* kind : {"gcmEncryptExtIV", "gcmDecrypt"}) {
      const std::string path = std::string("ciphers/AES/GCM/") + kind + bits + ".rsp";
      const auto records = tessil_test::read_rsp(path);
      // Takes every third record.
      for (size_t i = 0; i < records.size(); i += 3) {
        const auto& r = records[i];
        const Bytes key = tessil_test::field_bytes(r, "Key"), iv = tessil_test::field_bytes(r, "IV"), aad = tessil_test::field_bytes(r, "AAD"),
                    ct = tessil_test::field_bytes(r, "CT"), tag = tessil_test::field_bytes(r, "Tag");
        // The context is made for the tag length of the record, so shorter tags are tested as
        // well.
        Aead a(aes_gcm_for(key.size()), key, tag.size());
        ASSERT_EQ(a.ok, 1);
        // The files keep ciphertext and tag apart, while EVP_AEAD_CTX_open wants them joined.
        Bytes sealed = ct;
        sealed.insert(sealed.end(), tag.begin(), tag.end());
        Bytes out(sealed.size());
        size_t len;
        const int ok = EVP_AEAD_CTX_open(&a.ctx, out.data(), &len, out.size(), iv.data(), iv.size(),
                                         sealed.data(), sealed.size(), aad.data(), aad.size());
        // A FAIL entry marks a record whose tag must not verify.
        EXPECT_EQ(ok, (r.count("FAIL") != 0) ? 0 : 1) << path << " Count " << r.at("Count");
        if (!(r.count("FAIL") != 0)) {
          EXPECT_EQ(to_hex(out.data(), len), to_hex(tessil_test::field_bytes(r, "PT")));
          // Sealing the expected plaintext must give back the same bytes. ct.size() serves as the
          // input length because GCM ciphertext is as long as its plaintext.
          ASSERT_EQ(EVP_AEAD_CTX_seal(&a.ctx, out.data(), &len, out.size(), iv.data(), iv.size(),
                                      tessil_test::field_bytes(r, "PT").data(), ct.size(), aad.data(), aad.size()),
                    1);
          EXPECT_EQ(to_hex(out.data(), len), to_hex(sealed));
        }
        checked++;
      }
    }
  }
  // Missing or empty files would otherwise pass unnoticed. Since two out of three records are
  // skipped, the four files must hold about 24000.
  EXPECT_GT(checked, 8000);
  ERR_clear_error();
}

TEST(AesGcmAead, Wycheproof) {
  const auto doc = tessil_test::read_wycheproof("aes_gcm_test.json");
  int checked = 0;
  for (const auto& g : doc["testGroups"]) {
    const int key_bits = g["keySize"];
    for (const auto& t : g["tests"]) {
      const Bytes key = from_hex(t["key"].get<std::string>()), iv = from_hex(t["iv"].get<std::string>()),
                  aad = from_hex(t["aad"].get<std::string>()), msg = from_hex(t["msg"].get<std::string>()),
                  ct = from_hex(t["ct"].get<std::string>()), tag = from_hex(t["tag"].get<std::string>());
      // Whatever is not marked invalid has to open.
      const bool valid = t["result"] != "invalid";
      const std::string id = "tcId " + std::to_string(t["tcId"].get<int>());
      Bytes sealed = ct;
      sealed.insert(sealed.end(), tag.begin(), tag.end());
      if (key_bits == 192) {
        // No 192-bit record: through the GCM functions.
        AES_KEY aes;
        GCM128_KEY gk;
        const ctr128_f ctr = aes_ctr_set_key(&aes, &gk, nullptr, key.data(), key.size());
        GCM128_CONTEXT ctx;
        std::memset(&ctx, 0, sizeof ctx);
        // The key table must be in the context before the IV is set. The order is then IV,
        // additional data, ciphertext and tag check.
        ctx.gcm_key = gk;
        CRYPTO_gcm128_setiv(&ctx, &aes, iv.data(), iv.size());
        ASSERT_EQ(CRYPTO_gcm128_aad(&ctx, aad.data(), aad.size()), 1);
        Bytes out(ct.size());
        ASSERT_EQ(CRYPTO_gcm128_decrypt_ctr32(&ctx, &aes, ct.data(), out.data(), ct.size(), ctr), 1);
        // The plaintext is already in out at this point; finish only says whether the tag matches.
        const bool match = CRYPTO_gcm128_finish(&ctx, tag.data(), tag.size()) == 1;
        // These vectors are skipped and not counted.
        if (iv.empty()) continue;  // the AEADs refuse these; the GCM functions hash them
        EXPECT_EQ(match, valid) << id;
        if (valid) {
          EXPECT_EQ(to_hex(out), to_hex(msg)) << id;
        }
        checked++;
        continue;
      }
      Aead a(aes_gcm_for(key.size()), key, tag.size());
      ASSERT_EQ(a.ok, 1) << id;
      Bytes out(sealed.size() + 1);
      size_t len;
      const int ok = EVP_AEAD_CTX_open(&a.ctx, out.data(), &len, out.size(), iv.data(), iv.size(),
                                       sealed.data(), sealed.size(), aad.data(), aad.size());
      if (iv.empty()) {
        EXPECT_EQ(ok, 0) << id;
        // An empty IV is refused whatever result the vector lists, and with the nonce reason.
        EXPECT_EQ(last_reason(), 111u) << id;
      } else {
        EXPECT_EQ(ok, valid ? 1 : 0) << id;
        if (valid) {
          EXPECT_EQ(to_hex(out.data(), len), to_hex(msg)) << id;
          ASSERT_EQ(EVP_AEAD_CTX_seal(&a.ctx, out.data(), &len, out.size(), iv.data(), iv.size(),
                                      msg.data(), msg.size(), aad.data(), aad.size()),
                    1);
          // Sealing is deterministic for a given key and nonce, so the vector's own ciphertext and
          // tag must come back.
          EXPECT_EQ(to_hex(out.data(), len), to_hex(sealed)) << id;
        }
      }
      checked++;
    }
  }
  // Guards against a file that yields few or no cases.
  EXPECT_GT(checked, 300);
  ERR_clear_error();
}

// Run under each capability mask, so every GHASH path meets python3-cryptography's AESGCM.
TEST(DispatchAesGcmAead, PythonCryptographyAgreesBothWays) {
  // A fixed seed gives the same 30 cases on every run.
  std::mt19937_64 rng(21);
  std::ostringstream cases;
  struct Case {
    Bytes key, nonce, aad, pt;
  };
  std::vector<Case> ours;
  for (int i = 0; i < 30; i++) {
    // Odd cases use 16-byte keys and even ones 32. Additional data runs from 0 to 39 bytes and
    // plaintext from 0 to 1999, so partial blocks and empty inputs can occur. Braces fix the order
    // in which the generator is drawn from.
    Case c{tessil_test::random_bytes(rng, i % 2 ? 16 : 32), tessil_test::random_bytes(rng, 12),
           tessil_test::random_bytes(rng, rng() % 40), tessil_test::random_bytes(rng, rng() % 2000)};
    // An empty field is written as a dash, because split() in the script would drop it and leave
    // fewer than four values to unpack.
    cases << to_hex(c.key) << " " << to_hex(c.nonce) << " " << (c.aad.empty() ? "-" : to_hex(c.aad))
          << " " << (c.pt.empty() ? "-" : to_hex(c.pt)) << "\n";
    ours.push_back(c);
  }
  // One interpreter run handles all the cases and prints a line of ciphertext and tag for each, in
  // the order given.
  const std::string text = tessil_test::python_output(
      "import sys\n"
      "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
      "for line in open(sys.argv[1]):\n"
      "  k,n,a,p=[bytes.fromhex('' if x=='-' else x) for x in line.split()]\n"
      "  print(AESGCM(k).encrypt(n,p,a).hex())\n",
      cases.str());
  std::istringstream lines(text);
  for (const auto& c : ours) {
    std::string theirs;
    // Fails if the script printed fewer lines than there are cases.
    ASSERT_TRUE(lines >> theirs);
    Aead a(aes_gcm_for(c.key.size()), c.key);
    Bytes sealed(c.pt.size() + 16);
    size_t len;
    ASSERT_EQ(EVP_AEAD_CTX_seal(&a.ctx, sealed.data(), &len, sealed.size(), c.nonce.data(), 12,
                                c.pt.data(), c.pt.size(), c.aad.data(), c.aad.size()),
              1);
    EXPECT_EQ(to_hex(sealed), theirs);
    const Bytes theirs_bytes = from_hex(theirs);
    Bytes opened(theirs_bytes.size());
    // The other direction: their output must open here. The buffer is 16 bytes larger than the
    // plaintext, so len decides how much is compared.
    ASSERT_EQ(EVP_AEAD_CTX_open(&a.ctx, opened.data(), &len, opened.size(), c.nonce.data(), 12,
                                theirs_bytes.data(), theirs_bytes.size(), c.aad.data(), c.aad.size()),
              1);
    EXPECT_EQ(to_hex(opened.data(), len), to_hex(c.pt));
  }
}

}  // namespace
