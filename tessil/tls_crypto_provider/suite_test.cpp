// The suite operations on their own: the edge cases of record framing, limits and key-schedule
// bounds, known records of RFC 8448 and packets of RFC 9001. The same operations through the
// TLS engine's interface, against the system library, are in provider_test.cpp.

#include "tls_crypto_provider/suite.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tessil/test/vectors.hpp"

namespace tls_crypto_provider::suite {

// Moves a sealer to the end of its key's record budget without sealing 16 million records.
struct RecordSealerTestPeer {
  // Moves the counter alone. The key's own nonce order is untouched, so the first real seal may
  // still start at a high sequence number.
  static void set_sealed(RecordSealer& sealer, uint64_t n) { sealer.sealed_ = n; }
};

namespace {

using tessil_test::from_hex;
using tessil_test::to_hex;
using Buffer = std::vector<uint8_t>;

// The text must decode to at most kNonceLen bytes, as the copy has no bound of its own; a shorter
// one leaves zeros at the end.
Nonce nonce_of(const std::string& hex) {
  Nonce n{};
  const Buffer b = from_hex(hex);
  std::copy(b.begin(), b.end(), n.begin());
  return n;
}

// "ok", or the fault as "<reason>: <text>".
template <class T>
std::string outcome(const Result<T>& r) {
  // The text is added only when there is one, so "decrypt error: record too short" (the length
  // check) can be told from a bare "decrypt error" (the opening itself).
  if (r) return "ok";
  return std::string(reason_text(r.error().reason)) + (r.error().text.empty() ? "" : ": " + r.error().text);
}

// The 32-byte key serves both AES-256-GCM and ChaCha20-Poly1305.
const Buffer kKey16(16, 0x11), kKey32(32, 0x22);
const Buffer kGcmIv = from_hex("0a0b0c0d" "f0f1f2f3f4f5f6f7");  // fixed IV, explicit material
const Tls12Record kHeader{0, 0x17, 0x0303};

Tls12Record at(uint64_t seq) { return Tls12Record{seq, 0x17, 0x0303}; }

// Each case reduces its run to one string, so status and resulting bytes are compared together.
// The cases build their own objects and share only constants, so their order does not matter.
TEST(SuiteEdges, OneTable) {
  struct Case {
    const char* name;
    std::function<std::string()> run;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"TLS 1.2 AES-GCM: record 0 carries the explicit material, record 1 the material XOR 1",
       [] {
         // The last byte of the material is f7: XOR 0 keeps it for record 0, XOR 1 makes it f6 for
         // record 1. The other seven bytes do not change.
         auto sealer = RecordSealer::tls12(Aead::Aes128Gcm, kKey16, kGcmIv);
         // Explicit nonce, 5 bytes of plaintext and tag. Only the first 8 bytes are compared,
         // since they go out in the clear.
         Buffer r0(8 + 5 + 16, 'a'), r1(8 + 5 + 16, 'b');
         if (!sealer->seal_tls12(at(0), r0) || !sealer->seal_tls12(at(1), r1)) return std::string("seal failed");
         return to_hex(Buffer(r0.begin(), r0.begin() + 8)) + " " + to_hex(Buffer(r1.begin(), r1.begin() + 8));
       },
       "f0f1f2f3f4f5f6f7 f0f1f2f3f4f5f6f6"},
      {"TLS 1.2 AES-GCM: a body of 23 bytes fails to open",
       [] {
         // The opener gets the 4 fixed bytes only. A body of 23 is one byte short of the 8 of
         // explicit nonce plus 16 of tag.
         auto opener = RecordOpener::tls12(Aead::Aes128Gcm, kKey16, Buffer(kGcmIv.begin(), kGcmIv.begin() + 4));
         Buffer body(23, 0);
         return outcome(opener->open_tls12(kHeader, body));
       },
       "decrypt error: record too short"},
      {"TLS 1.2 AES-GCM: a body of 24 bytes with its tag opens to nothing",
       [] {
         auto sealer = RecordSealer::tls12(Aead::Aes128Gcm, kKey16, kGcmIv);
         auto opener = RecordOpener::tls12(Aead::Aes128Gcm, kKey16, Buffer(kGcmIv.begin(), kGcmIv.begin() + 4));
         // Exactly explicit nonce and tag, with no plaintext between. Returning "empty 0" keeps a
         // successful empty opening apart from a failure.
         Buffer body(24, 0);
         if (!sealer->seal_tls12(kHeader, body)) return std::string("seal failed");
         auto opened = opener->open_tls12(kHeader, body);
         return opened ? "empty " + std::to_string(opened->size()) : outcome(opened);
       },
       "empty 0"},
      {"TLS 1.2: a plaintext of 16,385 bytes is an oversized record, 16,384 is not",
       [] {
         std::string out;
         for (size_t len : {16384, 16385}) {
           // The sealer sets no upper bound on the plaintext, which is what lets the test produce
           // the 16,385-byte record that the opener must refuse. This cipher has no explicit
           // nonce, so the body is only 16 bytes longer than the plaintext.
           auto sealer = RecordSealer::tls12(Aead::ChaCha20Poly1305, kKey32, kGcmIv);
           auto opener = RecordOpener::tls12(Aead::ChaCha20Poly1305, kKey32, kGcmIv);
           Buffer body(len + 16, 'x');
           if (!sealer->seal_tls12(kHeader, body)) return std::string("seal failed");
           out += outcome(opener->open_tls12(kHeader, body)) + ";";
         }
         return out;
       },
       "ok;oversized record;"},
      {"TLS 1.3: a body of 15 bytes fails to open",
       [] {
         // One byte less than a tag; TLS 1.3 has no explicit nonce to add to that minimum.
         auto opener = RecordOpener::tls13(Aead::Aes256Gcm, kKey32);
         Buffer body(15, 0);
         return outcome(opener->open_tls13_record(Nonce{}, 0, body));
       },
       "decrypt error: record too short"},
      {"SHA-384 expansion: 12,240 bytes are given, 12,241 are the output-length error",
       [] {
         const Buffer prk(48, 7);
         // HKDF gives at most 255 blocks of the hash: 255 * 48 = 12,240 bytes for SHA-384.
         Buffer most(12240), over(12241);
         return outcome(expand_label(Hash::Sha384, prk, {}, {}, {}, most)) + "; " +
                outcome(expand_label(Hash::Sha384, prk, {}, {}, {}, over));
       },
       "ok; output length error"},
      {"HMAC: a key of 64 bytes signs, one of 65 is an internal fault",
       [] {
         Buffer tag(64);
         return outcome(hmac_sign(Hash::Sha256, Buffer(64, 1), {}, tag)) + "; " +
                outcome(hmac_sign(Hash::Sha256, Buffer(65, 1), {}, tag));
       },
       "ok; internal fault: HMAC key length limit exceeded."},
      {"HKDF: a salt of 80 bytes extracts, one of 81 is an internal fault",
       [] {
         // The third call shows that the combined extract and expand keeps the same salt limit as
         // extract alone.
         Buffer prk(32);
         return outcome(extract(Hash::Sha256, Buffer(80, 1), Buffer(32, 2), prk)) + "; " +
                outcome(extract(Hash::Sha256, Buffer(81, 1), Buffer(32, 2), prk)) + "; " +
                outcome(extract_and_expand(Hash::Sha256, Buffer(81, 1), Buffer(32, 2), {}, prk));
       },
       "ok; internal fault: Salt length limit exceeded.; internal fault: Salt length limit exceeded."},
      {"HKDF: a pseudorandom key over 64 bytes is an internal fault",
       [] {
         // A SHA-512 output is 64 bytes, so 65 is one more than an extraction with that hash can
         // yield.
         Buffer out(32);
         return outcome(expand(Hash::Sha512, Buffer(65, 1), {}, out));
       },
       "internal fault: PRK length limit exceeded."},
      {"TLS 1.2 PRF: an empty secret is an internal fault",
       [] {
         Buffer out(12);
         return outcome(tls12_prf(Hash::Sha256, {}, {}, Buffer(32, 1), out));
       },
       "internal fault: TLS PRF failed"},
      {"QUIC: a sample of 15 bytes fails and leaves the header as it was",
       [] {
         auto hp = QuicHeaderProtectionKey::create(Aead::Aes128Gcm, kKey16);
         // The first byte and packet number are printed after the failed call, so a mask applied
         // before the length check would show up as a changed c300000002.
         uint8_t first = 0xc3;
         Buffer pn{0, 0, 0, 2};
         const std::string r = outcome(hp->apply(Buffer(15, 0), first, pn));
         return r + " " + to_hex(Buffer{first}) + to_hex(pn);
       },
       "general error: sample of invalid length c300000002"},
      {"QUIC: a packet number of 5 bytes fails and leaves the header as it was",
       [] {
         auto hp = QuicHeaderProtectionKey::create(Aead::ChaCha20Poly1305, kKey32);
         uint8_t first = 0x43;
         // The sample has its full 16 bytes here, so the packet number's length is the only thing
         // that can fail. QUIC packet numbers have at most 4 bytes.
         Buffer pn{1, 2, 3, 4, 5};
         const std::string r = outcome(hp->remove(Buffer(16, 0), first, pn));
         return r + " " + to_hex(Buffer{first}) + to_hex(pn);
       },
       "general error: packet number too long 430102030405"},
  };
  // EXPECT rather than ASSERT, so one failing case does not hide the ones after it; the name says
  // which it was.
  for (const Case& c : cases) {
    EXPECT_EQ(c.run(), c.want) << c.name;
  }
}

// Puts two sealers for each cipher one record below the limit, then seals twice with each: one
// through seal_tls12, one through seal, since both must draw on the count. ChaCha20-Poly1305 runs
// the same steps to show that the limit does not bind it.
TEST(SuiteRecords, AesGcmKeysSealAtMostTheConfidentialityLimit) {
  for (Aead aead : {Aead::Aes128Gcm, Aead::Aes256Gcm, Aead::ChaCha20Poly1305}) {
    const Buffer& key = aead == Aead::Aes128Gcm ? kKey16 : kKey32;
    auto tls12 = RecordSealer::tls12(aead, key, kGcmIv);
    auto tls13 = RecordSealer::tls13(aead, key);
    ASSERT_TRUE(tls12 && tls13);
    RecordSealerTestPeer::set_sealed(*tls12, kAesGcmRecordLimit - 1);
    RecordSealerTestPeer::set_sealed(*tls13, kAesGcmRecordLimit - 1);
    // The record buffer needs room for the explicit nonce only under AES-GCM.
    const size_t explicit_len = aead == Aead::ChaCha20Poly1305 ? 0 : 8;
    Buffer record(explicit_len + 3 + 16, 'r');
    Buffer data(3, 'd');
    // The 2^24-th record is sealed; the one after it is refused before anything is written.
    EXPECT_TRUE(tls12->seal_tls12(at(kAesGcmRecordLimit - 1), record));
    // The nonce ends in ffffff, that is 2^24 - 1, the number of the last permitted record when
    // counting from 0. The call after the limit uses 01000000, the next in order, so a refusal
    // cannot come from a nonce out of order.
    EXPECT_TRUE(tls13->seal(nonce_of("000000000000000000ffffff"), {}, data));
    // Kept for comparison: seal_tls12 writes the explicit nonce into the record before it
    // encrypts, so a count checked too late would change these bytes.
    Buffer untouched(explicit_len + 3 + 16, 'r');
    Buffer record2 = untouched;
    const auto over12 = tls12->seal_tls12(at(kAesGcmRecordLimit), record2);
    const auto over13 = tls13->seal(nonce_of("000000000000000001000000"), {}, data);
    if (aead == Aead::ChaCha20Poly1305) {
      EXPECT_TRUE(over12);
      EXPECT_TRUE(over13);
    } else {
      EXPECT_EQ(outcome(over12), "encrypt error: record limit of the key reached");
      EXPECT_EQ(outcome(over13), "encrypt error: record limit of the key reached");
      EXPECT_EQ(record2, untouched);
    }
  }
}

// Sealing is deterministic for a given key, nonce and content, so the output can be compared byte
// for byte with the known record, and then opened again by the other class.
TEST(SuiteRecords, Tls13RecordsOfRfc8448) {
  // The client's and the server's application data of the simple 1-RTT handshake: 50 bytes
  // 00..31, the client's at sequence number 0, the server's at 1 (after its ticket).
  Buffer content(50);
  // Runs from 0x00 to 0x31, which is 49.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i);
  struct Case {
    std::string key, iv;
    uint64_t seq;
    // The sealed body in hex without its 5-byte record header: 50 bytes of content, 1 of type and
    // 16 of tag, 67 in all.
    std::string body;
  };
  const Case cases[] = {
      {"17422dda596ed5d9acd890e3c63f5051", "5b78923dee08579033e523d9", 0,
       "a23f7054b62c94d0affafe8228ba55cbefacea42f914aa66bcab3f2b9819a8a5b46b395bd54a9a20441e2b62974e1f5a6292a2"
       "977014bd1e3deae63aeebb21694915e4"},
      {"9f02283b6c9c07efc26bb9f2ac92e356", "cf782b88dd83549aadf1e984", 1,
       "2e937e11ef4ac740e538ad36005fc4a46932fc3225d05f82aa1b36e30efaf97d90e6dffc602dcb501a59a8fcc49c4bf2e5f0a21c"
       "0047c2abf332540dd032e167c2955d"},
  };
  for (const Case& c : cases) {
    const Buffer key = from_hex(c.key);
    auto sealer = RecordSealer::tls13(Aead::Aes128Gcm, key);
    auto opener = RecordOpener::tls13(Aead::Aes128Gcm, key);
    ASSERT_TRUE(sealer && opener);
    // A sealing key's nonce order starts at its first record: the server's key starts at 1 here.
    auto body = sealer->seal_tls13_record(nonce_of(c.iv), c.seq, content, 0x17);
    ASSERT_TRUE(body) << outcome(body);
    EXPECT_EQ(to_hex(*body), c.body);
    auto inner = opener->open_tls13_record(nonce_of(c.iv), c.seq, *body);
    ASSERT_TRUE(inner) << outcome(inner);
    // open_tls13_record leaves the content type at the end of what it returns, so the expected
    // bytes are the content followed by 0x17.
    Buffer expected = content;
    expected.push_back(0x17);
    EXPECT_EQ(Buffer(inner->begin(), inner->end()), expected);
    (*body)[3] ^= 1;
    // The bare reason shows that the opening itself failed; the length check would have added its
    // text.
    EXPECT_EQ(outcome(opener->open_tls13_record(nonce_of(c.iv), c.seq, *body)), "decrypt error");
  }
}

TEST(SuiteRecords, Tls12RecordsOpenWithTheOtherDirectionsKey) {
  // Each form seals with the sealing kind and opens with the opening kind, over every length
  // class the record layer meets; a record opened under the wrong sequence number fails.
  for (Aead aead : {Aead::Aes128Gcm, Aead::Aes256Gcm, Aead::ChaCha20Poly1305}) {
    const Buffer& key = aead == Aead::Aes128Gcm ? kKey16 : kKey32;
    const bool gcm = aead != Aead::ChaCha20Poly1305;
    auto sealer = RecordSealer::tls12(aead, key, kGcmIv);
    // The two sides take different IVs for AES-GCM: the sealer all 12 bytes, the opener the first
    // 4, with the other 8 read from each record.
    auto opener = RecordOpener::tls12(aead, key, gcm ? Buffer(kGcmIv.begin(), kGcmIv.begin() + 4) : kGcmIv);
    ASSERT_TRUE(sealer && opener);
    // One key pair serves all the lengths, so the number has to advance with each record;
    // otherwise a nonce would repeat under the key.
    uint64_t seq = 0;
    // Covers the empty record, both sides of the 16-byte AES block, and the largest plaintext the
    // opener accepts.
    for (size_t len : {0, 1, 15, 16, 17, 1350, 16384}) {
      Buffer plaintext(len);
      // The sequence number shifts the pattern, so plaintext from an earlier record could not pass
      // for this one. The cast keeps the low byte.
      for (size_t i = 0; i < len; ++i) plaintext[i] = static_cast<uint8_t>(i * 7 + seq);
      const size_t explicit_nonce = gcm ? 8 : 0;
      Buffer record(explicit_nonce + len + 16);
      std::copy(plaintext.begin(), plaintext.end(), record.begin() + explicit_nonce);
      ASSERT_TRUE(sealer->seal_tls12(at(seq), record)) << len;
      // Opening works in place, so the attempt that must fail runs on a copy and leaves the record
      // intact for the real one.
      Buffer wrong = record;
      // AES-GCM takes its nonce from the record, so there only the authenticated data differs; for
      // ChaCha20-Poly1305 the nonce differs as well.
      EXPECT_EQ(outcome(opener->open_tls12(at(seq + 1), wrong)), "decrypt error") << len;
      auto opened = opener->open_tls12(at(seq), record);
      ASSERT_TRUE(opened) << outcome(opened);
      EXPECT_EQ(Buffer(opened->begin(), opened->end()), plaintext) << len;
      ++seq;
    }
  }
}

// Takes the digest of "abc" in two ways, through a fork finished later and through fork_finish at
// once, while the original context goes on to "abcdef".
TEST(SuiteHash, AForkFinishedGivesThePartWhileTheContextGoesOn) {
  auto ctx = TranscriptHash::start(Hash::Sha256);
  ASSERT_TRUE(ctx);
  const Buffer part = {'a', 'b', 'c'}, rest = {'d', 'e', 'f'};
  ASSERT_TRUE(ctx->update(part));
  auto fork = ctx->fork();
  ASSERT_TRUE(fork);
  Buffer out(32), forked(32), early(32);
  ASSERT_TRUE(ctx->fork_finish(early));
  ASSERT_TRUE(ctx->update(rest));
  // Finished only after the original has taken in the rest, so state shared between the two would
  // show in this digest.
  ASSERT_TRUE(std::move(*fork).finish(forked));
  ASSERT_TRUE(std::move(*ctx).finish(out));
  EXPECT_EQ(to_hex(forked), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(early, forked);
  EXPECT_EQ(to_hex(out), "bef57ec7f53a6d40beb640a780a639c83bc29ac8a9816f1fc6c5c6dcd93c4721");
}

// Checks header protection and packet keys against the RFC's bytes. Each masking is undone with
// the same sample to show that remove reverses apply.
TEST(SuiteQuic, HeaderProtectionAndPacketKeysOfRfc9001) {
  // Appendix A.2: the client Initial's header, under AES-128.
  auto aes = QuicHeaderProtectionKey::create(Aead::Aes128Gcm, from_hex("9f50449e04a0e810283a1e9933adedd2"));
  ASSERT_TRUE(aes);
  const Buffer aes_sample = from_hex("d1b1c98dd7689fb8ec11d242b123dc9b");
  uint8_t first = 0xc3;
  Buffer pn = from_hex("00000002");
  ASSERT_TRUE(aes->apply(aes_sample, first, pn));
  // In a long header only the low four bits of the first byte are masked: c3 becomes c0, and the
  // packet number 00000002 becomes 7b9aec34.
  EXPECT_EQ(to_hex(Buffer{first}) + to_hex(pn), "c07b9aec34");
  ASSERT_TRUE(aes->remove(aes_sample, first, pn));
  EXPECT_EQ(to_hex(Buffer{first}) + to_hex(pn), "c300000002");

  // Appendix A.5: a short-header packet under ChaCha20-Poly1305.
  auto key = QuicPacketKey::create(Aead::ChaCha20Poly1305,
                                   from_hex("c6d98ff3441c3fe1b2182094f69caa2ed4b716b65488960a7a984979fb23e1c8"),
                                   from_hex("e0459b3474bdd0e44a41c144"));
  ASSERT_TRUE(key);
  // A short header, 42, with the 3-byte packet number 00bff4. These are the low 24 bits of the
  // full number 654360564, which is 0x2700bff4; the nonce needs the full number, so encrypt is
  // given that.
  const Buffer header = from_hex("4200bff4");
  Buffer payload{0x01};
  auto tag = key->encrypt(654360564, header, payload);
  ASSERT_TRUE(tag);
  // The payload was encrypted in place, so with the tag appended it is 1 + 16 = 17 bytes.
  Buffer sealed = payload;
  sealed.insert(sealed.end(), tag->begin(), tag->end());
  EXPECT_EQ(to_hex(sealed), "655e5cd55c41f69080575d7999c25a5bfb");
  auto chacha = QuicHeaderProtectionKey::create(
      Aead::ChaCha20Poly1305, from_hex("25a282b9e82f06f21f488917a4fc8f1b73573685608597d0efcb076b0ab7a7a4"));
  ASSERT_TRUE(chacha);
  first = header[0];
  // The packet number fills packet bytes 1..3 and the sealed payload begins at byte 4, so packet
  // byte 5, where the sample starts, is sealed[1].
  pn = Buffer(header.begin() + 1, header.end());
  // The sample starts 4 bytes after the packet number's start: the packet's bytes 5..20.
  const Buffer sample(sealed.begin() + 1, sealed.begin() + 17);
  ASSERT_TRUE(chacha->apply(sample, first, pn));
  // A short header has its low five bits masked: 42 becomes 4c, a change of 0e.
  EXPECT_EQ(to_hex(Buffer{first}) + to_hex(pn), "4cfe4189");
  ASSERT_TRUE(chacha->remove(sample, first, pn));
  EXPECT_EQ(to_hex(Buffer{first}) + to_hex(pn), "4200bff4");
  auto opened = key->decrypt(654360564, header, sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(Buffer(opened->begin(), opened->end()), Buffer{0x01});
  // The header bytes are the same, so only the nonce made from the next packet number makes this
  // fail.
  EXPECT_EQ(outcome(key->decrypt(654360565, header, sealed)), "decrypt error");

  // The multipath nonce differs from the single-path one, and each opens only its own packet.
  Buffer path_payload{0x01};
  // Same key, packet number, header and plaintext as before; only the path id is new, so any
  // difference in the result comes from the nonce.
  auto path_tag = key->encrypt_for_path(1, 654360564, header, path_payload);
  ASSERT_TRUE(path_tag);
  path_payload.insert(path_payload.end(), path_tag->begin(), path_tag->end());
  EXPECT_NE(path_payload, sealed);
  // Decryption works in place, and the sealed bytes are needed once more for the single-path
  // attempt below.
  Buffer copy = path_payload;
  EXPECT_TRUE(key->decrypt_for_path(1, 654360564, header, copy));
  EXPECT_EQ(outcome(key->decrypt(654360564, header, path_payload)), "decrypt error");
  // RFC 9001 lets the confidentiality limit of ChaCha20-Poly1305 be disregarded, since it exceeds
  // the number of possible packets, but sets an integrity limit of 2^36 failed openings.
  EXPECT_EQ(key->confidentiality_limit(), UINT64_MAX);
  EXPECT_EQ(key->integrity_limit(), uint64_t{1} << 36);
}

// Walks a generator through its states: refused before seeding, then two outputs that differ, then
// refused requests, and last a second generator that repeats the first one's stream.
TEST(SuiteRandom, TheDrbgNeedsItsSeedAndChangesWithIt) {
  CtrDrbg drbg;
  Buffer out(32);
  EXPECT_EQ(outcome(drbg.generate(out, {})), "invalid argument: generator not instantiated");
  std::array<uint8_t, kDrbgSeedLen> seed{};
  seed.fill(1);
  ASSERT_TRUE(drbg.instantiate(seed, {}));
  Buffer a(32), b(32);
  ASSERT_TRUE(drbg.generate(a, {}));
  ASSERT_TRUE(drbg.generate(b, {}));
  EXPECT_NE(a, b);
  // One byte over the limit. generate refuses it before calling the library, so the generator's
  // state does not move.
  Buffer too_long(kDrbgMaxRequest + 1);
  EXPECT_EQ(outcome(drbg.generate(too_long, {})), "invalid argument: request too long");
  EXPECT_EQ(outcome(drbg.reseed(seed, Buffer(49, 0))), "invalid argument: additional input too long");
  // The same seed gives the same stream: the generator holds no other input.
  CtrDrbg again;
  ASSERT_TRUE(again.instantiate(seed, {}));
  Buffer c(32);
  ASSERT_TRUE(again.generate(c, {}));
  // Equal to a and not to b, because c is also the first output after the same seed with no
  // personalization.
  EXPECT_EQ(c, a);
}

}  // namespace
}  // namespace tls_crypto_provider::suite
