/*
 * Exercises the AEAD keys and the raw cipher key through their public calls: which key lengths and
 * protocols are accepted, sealing and opening with the tag appended or apart, the nonce order of
 * TLS 1.3 sealing, agreement with a Python process and the FIPS 197 vectors. Sealing and opening
 * overwrite their buffer, so the tests copy any bytes they need again. A `Nonce` is handed over by
 * value, and two helpers build a new one for each call. The tests share no keys, so they can run
 * in any order.
 */
#include "tessil_wrapper/aead.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "tessil/test/fixtures.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/vectors.hpp"

namespace tessil_wrapper::aead {
namespace {

using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

using WrapperAead = tessil_test::CleanErrorQueue;

// Throws through `value()` unless given exactly 12 bytes, so a mistyped test nonce cannot pass
// unnoticed.
Nonce nonce_of(const Bytes& bytes) { return Nonce::try_assume_unique_for_key(bytes).value(); }

// The IV with the sequence number XORed into its last 8 bytes, big-endian.
Nonce record_nonce(const Bytes& iv, uint64_t seq) {
  // The array starts uninitialised and the copy takes its length from `iv`, so `iv` must hold
  // exactly 12 bytes.
  std::array<uint8_t, NONCE_LEN> n;
  std::copy(iv.begin(), iv.end(), n.begin());
  for (int i = 0; i < 8; i++) {
    // Step 0 puts the lowest byte of `seq` into n[11] and step 7 the highest into n[4]; the first
    // four IV bytes stay as they are. An IV ending in c5 with sequence number 7 gives a nonce
    // ending in c2.
    n[NONCE_LEN - 1 - i] ^= static_cast<uint8_t>(seq >> (8 * i));
  }
  return Nonce::assume_unique_for_key(n);
}

TEST_F(WrapperAead, KeyKindTable) {
  struct Case {
    const Algorithm* algorithm;
    int protocol;  // -1: a plain key, else a TLS record key of TLS 1.2 (12) or 1.3 (13)
    size_t key_len;
    int kind;  // -1: refused
  };
  // The kind follows from algorithm, protocol and key length together: AES_128_GCM with 16 bytes
  // is 0 as a plain key, 7 for TLS 1.2 and 9 for TLS 1.3. ChaCha20 has no TLS record kind, so its
  // rows with a protocol are refused even at the right length of 32.
  const Case cases[] = {
      {&AES_128_GCM, -1, 16, 0},   {&AES_128_GCM, -1, 32, -1}, {&AES_128_GCM, -1, 15, -1},
      {&AES_256_GCM, -1, 32, 2},   {&AES_256_GCM, -1, 16, -1}, {&CHACHA20_POLY1305, -1, 32, 11},
      {&CHACHA20_POLY1305, -1, 31, -1},
      {&AES_128_GCM, 12, 16, 7},   {&AES_128_GCM, 13, 16, 9},  {&AES_256_GCM, 12, 32, 8},
      {&AES_256_GCM, 13, 32, 10},  {&AES_128_GCM, 12, 32, -1}, {&AES_128_GCM, 13, 32, -1},
      {&AES_256_GCM, 13, 16, -1},  {&CHACHA20_POLY1305, 12, 32, -1},
      {&CHACHA20_POLY1305, 13, 32, -1},
  };
  for (const Case& c : cases) {
    const Bytes key(c.key_len, 0x42);
    SCOPED_TRACE(testing::Message() << "identifier " << static_cast<int>(c.algorithm->id)
                                    << " protocol " << c.protocol << " key " << c.key_len);
    if (c.protocol < 0) {
      const auto k = UnboundKey::create(*c.algorithm, key);
      ASSERT_EQ(k.has_value(), c.kind >= 0);
      if (k) {
        EXPECT_EQ(static_cast<int>(k->kind()), c.kind);
      }
      continue;
    }
    const auto protocol = c.protocol == 12 ? TlsProtocolId::TLS12 : TlsProtocolId::TLS13;
    const auto sealing = TlsRecordSealingKey::create(*c.algorithm, protocol, key);
    const auto opening = TlsRecordOpeningKey::create(*c.algorithm, protocol, key);
    // Both results are asserted before either is dereferenced; a refused row expects no value in
    // either direction and skips the kind checks.
    ASSERT_EQ(sealing.has_value(), c.kind >= 0);
    ASSERT_EQ(opening.has_value(), c.kind >= 0);
    if (c.kind >= 0) {
      EXPECT_EQ(static_cast<int>(sealing->kind()), c.kind);
      EXPECT_EQ(static_cast<int>(opening->kind()), c.kind);
      EXPECT_EQ(sealing->protocol(), protocol);
    }
  }
  // One byte less and one byte more than the required 12.
  EXPECT_FALSE(Nonce::try_assume_unique_for_key(Bytes(11)).has_value());
  EXPECT_FALSE(Nonce::try_assume_unique_for_key(Bytes(13)).has_value());
}

TEST_F(WrapperAead, SealAndOpenForms) {
  for (const Algorithm* a : {&AES_128_GCM, &AES_256_GCM, &CHACHA20_POLY1305}) {
    SCOPED_TRACE(static_cast<int>(a->id));
    const LessSafeKey key(UnboundKey::create(*a, Bytes(a->key_len, 0x17)).value());
    // The same nonce serves every call of this test: a plain key leaves uniqueness to its caller,
    // and comparing the two sealing forms below needs identical inputs.
    const Bytes nonce(12, 3), aad{1, 2, 3};

    // An empty plaintext seals to the tag alone, which opens to an empty plaintext.
    std::vector<uint8_t> sealed;
    ASSERT_TRUE(key.seal_in_place_append_tag(nonce_of(nonce), aad, sealed).has_value());
    ASSERT_EQ(sealed.size(), TAG_LEN);
    auto opened = key.open_within(nonce_of(nonce), aad, sealed);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->empty());
    // 15 bytes cannot hold even a tag, so opening must refuse before it subtracts 16 from the
    // size.
    Bytes short_buffer(15);
    EXPECT_FALSE(key.open_within(nonce_of(nonce), aad, short_buffer).has_value());

    // The separate tag is the appended one.
    const Bytes plaintext(1000, 0x61);
    // Sealing works in place, so each form gets its own copy of the plaintext; this one grows from
    // 1000 to 1016 bytes.
    std::vector<uint8_t> appended = plaintext;
    const auto used = key.seal_in_place_append_tag(nonce_of(nonce), aad, appended);
    ASSERT_TRUE(used.has_value());
    EXPECT_EQ(to_hex(Bytes(used->as_ref().begin(), used->as_ref().end())), to_hex(nonce));
    Bytes separate = plaintext;
    const auto tag = key.seal_in_place_separate_tag(nonce_of(nonce), aad, separate);
    ASSERT_TRUE(tag.has_value());
    separate.insert(separate.end(), tag->begin(), tag->end());
    EXPECT_EQ(to_hex(separate), to_hex(appended));

    // A wrong tag fails, and the key opens the next message.
    Bytes tampered = appended;
    // Flips one bit in the last byte, which belongs to the tag, and does it in a copy because the
    // intact message is opened next.
    tampered.back() ^= 1;
    EXPECT_FALSE(key.open_within(nonce_of(nonce), aad, tampered).has_value());
    opened = key.open_within(nonce_of(nonce), aad, appended);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(to_hex(Bytes(opened->begin(), opened->end())), to_hex(plaintext));

    // The tag may come apart from the ciphertext: a right one opens the whole buffer, a wrong
    // one (or one of another length) fails and leaves zeros.
    Bytes apart(separate.begin(), separate.end() - TAG_LEN);
    // The ciphertext comes from `separate`, since `open_within` has already decrypted `appended`
    // in place. This second copy survives the failing calls, which destroy `apart`.
    const Bytes ciphertext = apart;
    EXPECT_FALSE(key.open_separate_tag(nonce_of(nonce), aad, apart, Bytes(tag->begin(), tag->end() - 1))
                     .has_value());
    Bytes wrong(tag->begin(), tag->end());
    wrong[0] ^= 1;
    EXPECT_FALSE(key.open_separate_tag(nonce_of(nonce), aad, apart, wrong).has_value());
    EXPECT_EQ(apart, Bytes(apart.size(), 0));
    // Puts the ciphertext back, as the failed opening left only zeros to work on.
    apart = ciphertext;
    opened = key.open_separate_tag(nonce_of(nonce), aad, apart, Bytes(tag->begin(), tag->end()));
    ASSERT_TRUE(opened.has_value());
    // All 1000 bytes are plaintext here, whereas `open_within` counts the last 16 bytes of its
    // buffer as the tag.
    EXPECT_EQ(opened->size(), plaintext.size());
    EXPECT_EQ(to_hex(apart), to_hex(plaintext));
  }
}

TEST_F(WrapperAead, Tls13SealingKeyKeepsTheNonceOrder) {
  const Bytes key(16, 9), iv = from_hex("1a2b3c4d5e6f708192a3b4c5");
  for (const Algorithm* a : {&AES_128_GCM, &AES_256_GCM}) {
    const Bytes k(a->key_len, 9);
    // Neither key is const, because the record keys' seal and open methods are non-const: the
    // library context behind the sealing key follows the nonces it has seen.
    auto sealing = TlsRecordSealingKey::create(*a, TlsProtocolId::TLS13, k).value();
    auto opening = TlsRecordOpeningKey::create(*a, TlsProtocolId::TLS13, k).value();
    // Laid out as a TLS record header whose length field is 21, the 5 bytes of the record plus the
    // 16 of the tag.
    const Bytes aad{0x17, 3, 3, 0, 21};
    // The jump from 2 to 7 is deliberate: sequence numbers have to rise but may leave gaps.
    for (uint64_t seq : {0, 1, 2, 7}) {
      std::vector<uint8_t> record{'h', 'e', 'y', 'o', 0x17};
      ASSERT_TRUE(sealing.seal_in_place_append_tag(record_nonce(iv, seq), aad, record).has_value())
          << seq;
      const auto opened = opening.open_within(record_nonce(iv, seq), aad, record);
      ASSERT_TRUE(opened.has_value()) << seq;
      EXPECT_EQ(opened->size(), 5u);
    }
    // A nonce already used, or one before it, is refused; the order goes on after that.
    for (uint64_t seq : {7, 3}) {
      std::vector<uint8_t> record(5, 1);
      EXPECT_FALSE(sealing.seal_in_place_append_tag(record_nonce(iv, seq), aad, record).has_value())
          << seq;
      // A refused seal must not append a tag, so the record keeps its 5 bytes.
      EXPECT_EQ(record.size(), 5u);
    }
    Bytes body(5, 1);
    // 8 follows the last accepted 7, so the two refusals did not disturb the order. The
    // separate-tag form goes through the same context and obeys the same order.
    EXPECT_TRUE(sealing.seal_in_place_separate_tag(record_nonce(iv, 8), aad, body).has_value());
  }
  (void)key;
}

// Sealing matches python3-cryptography's AESGCM and ChaCha20Poly1305, and their output opens.
TEST_F(WrapperAead, AgreesWithPythonCryptographyBothWays) {
  // The fixed seed gives the same cases on every run, so a failure can be repeated.
  std::mt19937_64 rng(102);
  struct Case {
    const Algorithm* algorithm;
    Bytes key, nonce, aad, plaintext;
  };
  std::vector<Case> cases;
  std::ostringstream lines;
  for (int i = 0; i < 30; i++) {
    // The remainder of i by 3 picks the algorithm, which gives ten cases to each.
    const Algorithm* a = i % 3 == 0 ? &AES_128_GCM : i % 3 == 1 ? &AES_256_GCM : &CHACHA20_POLY1305;
    Case c{a, tessil_test::random_bytes(rng, a->key_len), tessil_test::random_bytes(rng, 12),
           tessil_test::random_bytes(rng, rng() % 40), tessil_test::random_bytes(rng, rng() % 300)};
    // Both GCM algorithms share the letter "g" because Python's AESGCM takes the AES size from the
    // key length. An empty field is written as "-", since `split()` would otherwise drop it and
    // shift the fields after it.
    lines << (a == &CHACHA20_POLY1305 ? "c" : "g") << " " << to_hex(c.key) << " "
          << to_hex(c.nonce) << " " << (c.aad.empty() ? "-" : to_hex(c.aad)) << " "
          << (c.plaintext.empty() ? "-" : to_hex(c.plaintext)) << "\n";
    cases.push_back(std::move(c));
  }
  const std::string text = tessil_test::python_output(
      "import sys\n"
      "from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305\n"
      "for line in open(sys.argv[1]):\n"
      "  t,*rest=line.split()\n"
      "  k,n,a,p=[bytes.fromhex('' if x=='-' else x) for x in rest]\n"
      "  print((ChaCha20Poly1305 if t=='c' else AESGCM)(k).encrypt(n,p,a).hex())\n",
      lines.str());
  std::istringstream theirs_lines(text);
  for (const Case& c : cases) {
    std::string theirs;
    // The script prints one line per case in input order. Even an empty plaintext yields a tag of
    // 32 hex digits, so no line is blank and the reading stays in step with the cases.
    ASSERT_TRUE(theirs_lines >> theirs);
    const LessSafeKey key(UnboundKey::create(*c.algorithm, c.key).value());
    std::vector<uint8_t> ours = c.plaintext;
    ASSERT_TRUE(key.seal_in_place_append_tag(nonce_of(c.nonce), c.aad, ours).has_value());
    EXPECT_EQ(to_hex(ours), theirs);
    // Python returns the ciphertext followed by the tag, the layout `open_within` expects. The
    // bytes need a mutable copy because they are decrypted in place.
    Bytes theirs_bytes = from_hex(theirs);
    const auto opened = key.open_within(nonce_of(c.nonce), c.aad, theirs_bytes);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(to_hex(Bytes(opened->begin(), opened->end())), to_hex(c.plaintext));
  }
}

TEST_F(WrapperAead, SymmetricCipherKeySchedulesReproduceFips197) {
  // 32 is a valid AES length but not for `aes128`: the function called fixes the key size, and the
  // length never selects it.
  for (size_t len : {15, 17, 32}) {
    EXPECT_FALSE(SymmetricCipherKey::aes128(Bytes(len)).has_value()) << len;
  }
  EXPECT_FALSE(SymmetricCipherKey::aes256(Bytes(16)).has_value());
  EXPECT_FALSE(SymmetricCipherKey::chacha20(Bytes(31)).has_value());

  struct Case {
    bool wide;
    const char *key, *ciphertext;
  };
  const Bytes plaintext = from_hex("00112233445566778899aabbccddeeff");
  for (const Case& c : {Case{false, "000102030405060708090a0b0c0d0e0f",
                             "69c4e0d86a7b0430d8cdb78070b4c55a"},
                        Case{true, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
                             "8ea2b7ca516745bfeafc49904b496089"}}) {
    const auto key = c.wide ? SymmetricCipherKey::aes256(from_hex(c.key))
                            : SymmetricCipherKey::aes128(from_hex(c.key));
    ASSERT_TRUE(key.has_value());
    ASSERT_TRUE(key->is_aes());
    EXPECT_EQ(key->chacha20_key(), nullptr);
    Bytes out(16), back(16);
    // Encryption and decryption use different schedules, so the round trip checks both; the
    // published ciphertext alone would only cover `enc_key`.
    tessil::AES_encrypt(plaintext.data(), out.data(), key->encrypt_key());
    EXPECT_EQ(to_hex(out), c.ciphertext);
    tessil::AES_decrypt(out.data(), back.data(), key->decrypt_key());
    EXPECT_EQ(to_hex(back), to_hex(plaintext));
  }
  const Bytes chacha_key(32, 0xEE);
  const auto chacha = SymmetricCipherKey::chacha20(chacha_key);
  ASSERT_TRUE(chacha.has_value());
  EXPECT_FALSE(chacha->is_aes());
  // The accessors of the other cipher return null instead of failing, so callers have to ask
  // `is_aes()` or test the pointer first.
  EXPECT_EQ(chacha->encrypt_key(), nullptr);
  EXPECT_EQ(to_hex(Bytes(chacha->chacha20_key()->begin(), chacha->chacha20_key()->end())),
            to_hex(chacha_key));
}

}  // namespace
}  // namespace tessil_wrapper::aead
