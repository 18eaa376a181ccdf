/*
 * Builds small DER keys by hand, feeds them to EVP_parse_public_key and EVP_parse_private_key, and
 * checks the result, the queued error and what is left in the reader. A lookup hook gives the
 * parsers two method tables made here: one whose decoders note the spans they receive, one without
 * decoders. The decoders report through globals, which the fixture resets and the tests read after
 * a parse. Later tests check the order of the library's method lists, run mutated key files
 * through both parsers, and compare the recorded spans with the offsets that openssl prints.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/vectors.hpp"
#include "test_support/run.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;

// Stored as pkey_id by make_method, so EVP_PKEY_id on a parsed key shows that the recording table
// was chosen.
constexpr int kRecordingType = 7003;
constexpr int kNoDecoderType = 7004;
// 2.999.1 and 2.999.2: identifiers of the example arc, assigned to nothing.
const Bytes kRecordingOid = {0x88, 0x37, 0x01};
// 0x88 0x37 is base 128 for 8 * 128 + 55 = 1079, which is 2 * 40 + 999 and so stands for 2.999;
// the last byte is the third arc.
const Bytes kNoDecoderOid = {0x88, 0x37, 0x02};
// The structure test's RSA files name rsaEncryption, which has its own key type; it rewrites
// that identifier to 1.2.840.113549.1.1.127 (the same length, assigned to nothing), which the
// recording decoder takes.
const Bytes kRsaOid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const Bytes kUnassignedPkcs1Oid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x7F};

// What the recording decoder saw, as spans of the parsed input.
struct Seen {
  // Stays 0 when a parser gives up before it reaches the decoder, which the failure rows rely on.
  int calls = 0;
  // The pointers borrow from the DER buffer of the test, so they may be read only while that
  // buffer lives.
  const uint8_t* oid = nullptr;
  size_t oid_len = 0;
  const uint8_t* params = nullptr;
  size_t params_len = 0;
  const uint8_t* key = nullptr;
  size_t key_len = 0;
  // Kept apart from the length, so that an absent public key differs from an empty one.
  bool has_pubkey = false;
  const uint8_t* pubkey = nullptr;
  size_t pubkey_len = 0;
};
// Global because the decoder signatures have no argument for a test's own state.
Seen seen;
bool fail_decode = false;
// Not reset between tests; a test compares it with the value it read beforehand.
int releases = 0;

// Serves both formats: it notes where each span lies, then gives the key one allocated byte that
// release() must free. The spans are only looked at, not consumed.
int record(EVP_PKEY* out, CBS* oid, CBS* params, CBS* key, CBS* pubkey) {
  ++seen.calls;
  seen.oid = CBS_data(oid);
  seen.oid_len = CBS_len(oid);
  seen.params = CBS_data(params);
  seen.params_len = CBS_len(params);
  seen.key = CBS_data(key);
  seen.key_len = CBS_len(key);
  seen.has_pubkey = pubkey != nullptr;
  if (pubkey != nullptr) {
    seen.pubkey = CBS_data(pubkey);
    seen.pubkey_len = CBS_len(pubkey);
  }
  // The key is one library byte, so that a failed decode has something to release.
  out->pkey.ptr = TESSIL_malloc(1);
  // The failure comes after the allocation, so the parser holds a half-built key that it has to
  // release.
  if (fail_decode) {
    TESSIL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  return 1;
}
// The public decoder signature has no separate public key, so null is passed on and has_pubkey
// stays false.
int record_public(EVP_PKEY* out, CBS* oid, CBS* params, CBS* key) {
  return record(out, oid, params, key, nullptr);
}
void release(EVP_PKEY* pkey) {
  ++releases;
  TESSIL_free(pkey->pkey.ptr);
}

// The value-initialised table leaves each hook that is not set here null; with `decoders` false
// that includes pub_decode and priv_decode. The identifier must fit into the table's oid array.
EVP_PKEY_ASN1_METHOD make_method(int type, const Bytes& oid, bool decoders) {
  EVP_PKEY_ASN1_METHOD m{};
  m.pkey_id = type;
  std::memcpy(m.oid, oid.data(), oid.size());
  m.oid_len = static_cast<uint8_t>(oid.size());
  if (decoders) {
    m.pub_decode = record_public;
    m.priv_decode = record;
  }
  m.pkey_free = release;
  return m;
}
// These tables copy the identifiers while they are initialised, so they have to stay below them:
// within one source file, such objects are initialised in order of definition.
const EVP_PKEY_ASN1_METHOD kRecording = make_method(kRecordingType, kRecordingOid, true);
const EVP_PKEY_ASN1_METHOD kNoDecoder = make_method(kNoDecoderType, kNoDecoderOid, false);

}  // namespace

TESSIL_BEGIN_NAMESPACE

const EVP_PKEY_ASN1_METHOD* evp_pkey_asn1_find_by_oid_for_testing(const uint8_t* oid, size_t len) {
  // Copied into a vector so that length and bytes are compared together; an empty identifier
  // equals none of the three below and gives null.
  const Bytes id(oid, oid + len);
  // Two identifiers share one table, so the key type is the same for both while seen.oid still
  // points at the bytes that were really in the input.
  if (id == kRecordingOid || id == kUnassignedPkcs1Oid) return &kRecording;
  if (id == kNoDecoderOid) return &kNoDecoder;
  return nullptr;
}

TESSIL_END_NAMESPACE

namespace evp_asn1 {
namespace {

// DER built through the byte builder: an element is its tag and its contents.
struct Der {
  CBS_ASN1_TAG tag;
  Bytes contents;
};
// For example, the OCTET STRING tag with A1 A2 A3 gives 04 03 A1 A2 A3. The checks are EXPECT
// because ASSERT returns without a value and cannot be used in a function that returns one.
Bytes element(CBS_ASN1_TAG tag, const Bytes& contents) {
  CBB cbb, inner;
  EXPECT_TRUE(CBB_init(&cbb, 16));
  EXPECT_TRUE(CBB_add_asn1(&cbb, &inner, tag));
  EXPECT_TRUE(CBB_add_bytes(&inner, contents.data(), contents.size()));
  uint8_t* data = nullptr;
  size_t len = 0;
  // Finishing fills in the element's length and hands the buffer to the caller, which is why it is
  // copied and then freed.
  EXPECT_TRUE(CBB_finish(&cbb, &data, &len));
  Bytes out(data, data + len);
  TESSIL_free(data);
  return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes seq(std::initializer_list<Bytes> parts) { return element(CBS_ASN1_SEQUENCE, cat(parts)); }
Bytes oid(const Bytes& id) { return element(CBS_ASN1_OBJECT, id); }
// One content byte is enough for the versions 0 to 2 used here; from 0x80 up the byte would read
// as a negative number.
Bytes integer(uint8_t v) { return element(CBS_ASN1_INTEGER, {v}); }

// A whole element, tag and length included, whereas kKey is bare contents.
const Bytes kNull = {0x05, 0x00};
const Bytes kKey = {0xA1, 0xA2, 0xA3};

// `bits` must bring its own unused-bits byte, which lets a row leave it out or spoil it. `extra`
// is appended inside the outer SEQUENCE. With kRecordingOid and 00 A1 A2 A3 the algorithm takes 9
// bytes and the BIT STRING 6, so the result starts with 30 0F.
Bytes spki(const Bytes& id, const Bytes& bits, const Bytes& extra = {}) {
  return seq({seq({oid(id), kNull}), element(CBS_ASN1_BITSTRING, bits), extra});
}
// `rest` is raw DER placed after the OCTET STRING but inside the outer SEQUENCE, where the
// optional [0] and [1] elements go.
Bytes pkcs8(uint8_t version, const Bytes& id, const Bytes& rest = {}) {
  return seq({integer(version), seq({oid(id), kNull}), element(CBS_ASN1_OCTETSTRING, kKey), rest});
}

class KeyParsing : public tessil_test::CleanErrorQueue {
 protected:
  void SetUp() override {
    CleanErrorQueue::SetUp();
    seen = Seen{};
    fail_decode = false;
  }
  // Cleared here as well, so that a test that set it does not leave the decoder failing after it
  // ends.
  void TearDown() override {
    fail_decode = false;
    CleanErrorQueue::TearDown();
  }
};

using tessil_test::newest_lib;
using tessil_test::newest_reason;

struct Row {
  const char* name;
  // Selects the parser, and with it the framing that `der` is expected to have.
  bool private_key;
  Bytes der;
  int reason;  // 0: parses
};

TEST_F(KeyParsing, TheFailureTable) {
  // 0x81 is the primitive tag [1]; its 4 content bytes are the unused-bits byte 0 and three key
  // bytes.
  const Bytes pub_with_unused = {0x81, 0x04, 0x00, 0xB1, 0xB2, 0xB3};
  const Bytes ctx0_primitive = {0x80, 0x02, 0x01, 0x02};
  // 0xA0 is 0x80 with the constructed bit 0x20 set: the same tag number 0 as above, but a
  // different tag to the parser.
  const Bytes ctx0_constructed = {0xA0, 0x02, 0x05, 0x00};
  const Row rows[] = {
      {"public key", false, spki(kRecordingOid, cat({{0x00}, kKey})), 0},
      {"an element after the BIT STRING", false, spki(kRecordingOid, cat({{0x00}, kKey}), kNull), EVP_R_DECODE_ERROR},
      {"unused bits 1", false, spki(kRecordingOid, cat({{0x01}, kKey})), EVP_R_DECODE_ERROR},
      {"no unused-bits byte", false, spki(kRecordingOid, {}), EVP_R_DECODE_ERROR},
      {"X448, which no method decodes", false, spki({0x2B, 0x65, 0x6F}, {0x00, 0x01}), EVP_R_UNSUPPORTED_ALGORITHM},
      {"a method without decoders", false, spki(kNoDecoderOid, {0x00, 0x01}), EVP_R_UNSUPPORTED_ALGORITHM},
      {"HMAC's empty identifier", false, spki({}, {0x00, 0x01}), EVP_R_UNSUPPORTED_ALGORITHM},
      {"not a SEQUENCE", false, element(CBS_ASN1_OCTETSTRING, kKey), EVP_R_DECODE_ERROR},
      {"version 0", true, pkcs8(0, kRecordingOid), 0},
      {"version 1 without a public key", true, pkcs8(1, kRecordingOid), 0},
      {"version 2", true, pkcs8(2, kRecordingOid), EVP_R_DECODE_ERROR},
      {"version 0 with a [1] public key", true, pkcs8(0, kRecordingOid, pub_with_unused), EVP_R_DECODE_ERROR},
      {"version 1 with a [1] public key", true, pkcs8(1, kRecordingOid, pub_with_unused), 0},
      {"[0] skipped before [1]", true, pkcs8(1, kRecordingOid, cat({ctx0_primitive, pub_with_unused})), 0},
      {"a malformed [0]", true, pkcs8(1, kRecordingOid, {0x80, 0x05, 0x01}), EVP_R_DECODE_ERROR},
      {"a constructed [0] stops the [1] search", true, pkcs8(1, kRecordingOid, cat({ctx0_constructed, pub_with_unused})), 0},
      {"elements after the public key ignored", true, pkcs8(1, kRecordingOid, cat({pub_with_unused, kNull, kNull})), 0},
      {"unknown identifier", true, pkcs8(0, {0x2B, 0x65, 0x6F}), EVP_R_UNSUPPORTED_ALGORITHM},
      {"a method without decoders", true, pkcs8(0, kNoDecoderOid), EVP_R_UNSUPPORTED_ALGORITHM},
      {"HMAC's empty identifier", true, pkcs8(0, {}), EVP_R_UNSUPPORTED_ALGORITHM},
      {"no OCTET STRING", true, seq({integer(0), seq({oid(kRecordingOid)})}), EVP_R_DECODE_ERROR},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.private_key ? "private: " : "public: ") + r.name);
    ERR_clear_error();
    // Cleared for each row, so that the call count below belongs to this row alone.
    seen = Seen{};
    CBS cbs;
    CBS_init(&cbs, r.der.data(), r.der.size());
    EVP_PKEY* pkey = r.private_key ? EVP_parse_private_key(&cbs) : EVP_parse_public_key(&cbs);
    if (r.reason == 0) {
      ASSERT_NE(pkey, nullptr);
      EXPECT_EQ(EVP_PKEY_id(pkey), kRecordingType);
      EXPECT_EQ(seen.calls, 1);
      EXPECT_EQ(Bytes(seen.oid, seen.oid + seen.oid_len), kRecordingOid);
      EXPECT_EQ(Bytes(seen.params, seen.params + seen.params_len), kNull);
      EXPECT_EQ(Bytes(seen.key, seen.key + seen.key_len), kKey) << "the key bytes, unused-bits byte removed";
      // The rows' extra elements lie inside the outer SEQUENCE, so even where they are ignored
      // nothing may remain in the reader.
      EXPECT_EQ(CBS_len(&cbs), 0u);
      EXPECT_EQ(ERR_peek_last_error(), 0u);
    } else {
      EXPECT_EQ(pkey, nullptr);
      EXPECT_EQ(newest_lib(), ERR_LIB_EVP);
      EXPECT_EQ(newest_reason(), r.reason);
      // The rows that fail are refused for their framing or identifier, before a decoder runs.
      EXPECT_EQ(seen.calls, 0);
    }
    // Rejected rows arrive here with a null key, which EVP_PKEY_free accepts.
    EVP_PKEY_free(pkey);
  }
}

TEST_F(KeyParsing, TheVersionTwoPublicKeyReachesTheDecoderWithItsUnusedBitsByte) {
  const Bytes pub = {0x81, 0x04, 0x00, 0xB1, 0xB2, 0xB3};
  // The second pass puts an empty constructed [0] in front of the same [1] element. The parse
  // still succeeds, but the decoder is told that there is no public key.
  for (const bool constructed_first : {false, true}) {
    seen = Seen{};
    const Bytes der = pkcs8(1, kRecordingOid, constructed_first ? cat({{0xA0, 0x00}, pub}) : pub);
    CBS cbs;
    CBS_init(&cbs, der.data(), der.size());
    EVP_PKEY* pkey = EVP_parse_private_key(&cbs);
    ASSERT_NE(pkey, nullptr);
    if (constructed_first) {
      EXPECT_FALSE(seen.has_pubkey);
    } else {
      ASSERT_TRUE(seen.has_pubkey);
      // The byte 00 is still in front, unlike the key span of a SubjectPublicKeyInfo, from which
      // the parser strips it.
      EXPECT_EQ(Bytes(seen.pubkey, seen.pubkey + seen.pubkey_len), (Bytes{0x00, 0xB1, 0xB2, 0xB3}));
    }
    EVP_PKEY_free(pkey);
  }
}

TEST_F(KeyParsing, BytesAfterTheStructureStayInTheReader) {
  const Bytes trailing = {0xDE, 0xAD};
  for (const bool private_key : {false, true}) {
    const Bytes der = cat({private_key ? pkcs8(0, kRecordingOid) : spki(kRecordingOid, {0x00, 0x01}), trailing});
    CBS cbs;
    CBS_init(&cbs, der.data(), der.size());
    EVP_PKEY* pkey = private_key ? EVP_parse_private_key(&cbs) : EVP_parse_public_key(&cbs);
    ASSERT_NE(pkey, nullptr);
    // The parser takes one outer element and moves the reader just past it, so a caller that wants
    // no trailing data must check the reader itself.
    EXPECT_EQ(Bytes(CBS_data(&cbs), CBS_data(&cbs) + CBS_len(&cbs)), trailing);
    EVP_PKEY_free(pkey);
  }
}

TEST_F(KeyParsing, AFailingDecoderKeepsItsErrorAndItsObjectIsReleased) {
  fail_decode = true;
  for (const bool private_key : {false, true}) {
    ERR_clear_error();
    // The difference matters, not the total, since the other tests free recorded keys too.
    const int before = releases;
    const Bytes der = private_key ? pkcs8(0, kRecordingOid) : spki(kRecordingOid, {0x00, 0x01});
    CBS cbs;
    CBS_init(&cbs, der.data(), der.size());
    // There is no object to free here: the parser returned null and has to have released the key
    // by itself.
    EXPECT_EQ(private_key ? EVP_parse_private_key(&cbs) : EVP_parse_public_key(&cbs), nullptr);
    EXPECT_EQ(newest_reason(), EVP_R_NO_KEY_SET) << "the decoder's own error, nothing added";
    EXPECT_EQ(releases, before + 1);
  }
}

TEST_F(KeyParsing, TheListsHoldThePresentMethodsInOrder) {
  // 99 is neither expected length (11 and 3), so the size check also shows that the call wrote the
  // count.
  size_t n = 99;
  const EVP_PKEY_ASN1_METHOD* const* asn1 = TESSIL_non_fips_pkey_evp_asn1_methods(&n);
  const std::vector<int> asn1_want = {EVP_PKEY_RSA,     EVP_PKEY_RSA_PSS, EVP_PKEY_EC,
                                      EVP_PKEY_DSA,     EVP_PKEY_ED25519, EVP_PKEY_X25519,
                                      EVP_PKEY_PQDSA,   EVP_PKEY_KEM,     EVP_PKEY_HMAC,
                                      EVP_PKEY_DH,      EVP_PKEY_ED25519PH};
  // Fatal, because the loop below indexes both lists up to n.
  ASSERT_EQ(n, asn1_want.size());
  for (size_t i = 0; i < n; i++) EXPECT_EQ(asn1[i]->pkey_id, asn1_want[i]) << i;
  n = 99;
  const EVP_PKEY_METHOD* const* constant = TESSIL_non_fips_pkey_evp_methods(&n);
  const std::vector<int> constant_want = {EVP_PKEY_X25519, EVP_PKEY_DH, EVP_PKEY_DSA};
  ASSERT_EQ(n, constant_want.size());
  for (size_t i = 0; i < n; i++) EXPECT_EQ(constant[i]->pkey_id, constant_want[i]) << i;
}

std::string vector_path(const std::string& relative) { return tessil_test::crypto_vectors_dir() + "/" + relative; }

// A file that cannot be opened gives an empty result and a recorded failure, so the caller goes on
// running and must cope with no bytes.
Bytes read_file(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  EXPECT_NE(f, nullptr) << path;
  Bytes out;
  if (f == nullptr) return out;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

// Both tests below go through the whole list. A new file must therefore either have 25519 in its
// name and hold such a key, or carry an rsaEncryption identifier that can be rewritten for the
// recording decoder.
const char* const kVectorFiles[] = {
    "asymmetric/DER_Serialization/unenc-rsa-pkcs8.der",
    "asymmetric/Ed25519/ed25519-pkcs8.der",
    "asymmetric/X25519/x25519-pub.der",
    "asymmetric/DER_Serialization/rsa_public_key.der",
};

// Seeded mutants of real keys through both parsers: whatever they do, they end (no crash, and
// under the asan preset no leak or bad access) and leave no object behind on failure.
TEST_F(KeyParsing, MutantsOfRealKeysNeitherCrashNorLeak) {
  // The fixed seed repeats the same random series on each run, so a failure can be reproduced.
  std::mt19937_64 rng(20261217);
  int parsed = 0;
  for (const char* name : kVectorFiles) {
    const Bytes original = read_file(vector_path(name));
    ASSERT_FALSE(original.empty()) << name;
    for (int i = 0; i < 25000; ++i) {
      Bytes m = original;
      switch (rng() % 4) {
        case 0:  // flip a few bytes
          // One to three flips; the XOR value runs from 1 to 255, so each flip changes the byte it
          // hits.
          for (int k = 0; k < 1 + static_cast<int>(rng() % 3); ++k) m[rng() % m.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
          break;
        case 1:  // cut short
          // The new length is 0 to size - 1, so at least one byte goes and the input may become
          // empty.
          m.resize(rng() % m.size());
          break;
        case 2:  // insert a byte
          // The + 1 allows the position behind the last byte too.
          m.insert(m.begin() + static_cast<long>(rng() % (m.size() + 1)), static_cast<uint8_t>(rng()));
          break;
        default:  // set a header byte
          // Aims at the first 24 bytes at most, where the outer tags, lengths and the identifier
          // lie.
          m[rng() % std::min<size_t>(m.size(), 24)] = static_cast<uint8_t>(rng());
      }
      // Each mutant goes to both parsers whatever its format, with a new reader each time because
      // parsing advances it.
      for (const bool private_key : {false, true}) {
        CBS cbs;
        CBS_init(&cbs, m.data(), m.size());
        EVP_PKEY* pkey = private_key ? EVP_parse_private_key(&cbs) : EVP_parse_public_key(&cbs);
        if (pkey != nullptr) {
          ++parsed;
          ASSERT_LE(CBS_len(&cbs), m.size());
        }
        EVP_PKEY_free(pkey);
        // Most mutants queue errors; clearing them keeps one parse from affecting the next.
        ERR_clear_error();
      }
    }
  }
  // Guards the test itself: if each mutant were refused, the path that builds and frees a key
  // would go untested.
  EXPECT_GT(parsed, 0) << "some mutants (in the key bytes) still parse";
}

// The spans handed to the decoder are where `openssl asn1parse` puts the identifier's contents,
// the parameters and the key.
TEST_F(KeyParsing, TheDecoderGetsTheSpansOpensslReports) {
  for (const char* name : kVectorFiles) {
    SCOPED_TRACE(name);
    const std::string path = vector_path(name);
    Bytes der = read_file(path);
    const auto parsed_by_openssl = test_support::run({"openssl", "asn1parse", "-inform", "DER", "-in", path});
    ASSERT_EQ(parsed_by_openssl.status, 0) << parsed_by_openssl.err;
    const std::string& text = parsed_by_openssl.out;
    // `header` counts the tag and length bytes, so an element's contents start at offset + header.
    struct Elem {
      size_t offset, header, length;
      int depth;
      std::string type;
    };
    std::vector<Elem> elems;
    // A line such as "0:d=0 hl=2 l= 46 cons: SEQUENCE" gives offset 0, depth 0, header 2, length
    // 46. The optional second word keeps "BIT STRING" whole, while the run of spaces after
    // "OBJECT" ends the match there.
    const std::regex line(R"(\s*(\d+):d=(\d+)\s+hl=(\d+)\s+l=\s*(\d+)\s+(?:prim|cons):\s+(\S+(?: \S+)?))");
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
      elems.push_back({std::stoul((*it)[1]), std::stoul((*it)[3]), std::stoul((*it)[4]), std::stoi((*it)[2]), (*it)[5]});
    }
    // The algorithm SEQUENCE, its identifier, and the key element, all at depth 1 or 2.
    const Elem* alg = nullptr;
    // These point into elems, which must not grow from here on.
    const Elem* id = nullptr;
    const Elem* key = nullptr;
    bool is_private = false;
    for (const Elem& e : elems) {
      if (e.depth == 1 && e.type == "SEQUENCE" && alg == nullptr) alg = &e;
      // The first match is kept, as later elements of the same kind may belong to the parameters
      // or the key.
      if (e.depth == 2 && e.type == "OBJECT" && id == nullptr) id = &e;
      if (e.depth == 1 && (e.type == "BIT STRING" || e.type == "OCTET STRING")) {
        key = &e;
        // An OCTET STRING at this depth marks PKCS#8, a BIT STRING a SubjectPublicKeyInfo; this
        // picks the parser below.
        is_private = e.type == "OCTET STRING";
      }
    }
    ASSERT_TRUE(alg && id && key) << text;
    if (Bytes(der.begin() + static_cast<long>(id->offset + id->header),
              der.begin() + static_cast<long>(id->offset + id->header + id->length)) == kRsaOid) {
      // Overwriting in place with the same length leaves the offsets valid that openssl reported
      // for the unchanged file.
      std::copy(kUnassignedPkcs1Oid.begin(), kUnassignedPkcs1Oid.end(),
                der.begin() + static_cast<long>(id->offset + id->header));
    }
    seen = Seen{};
    CBS cbs;
    CBS_init(&cbs, der.data(), der.size());
    EVP_PKEY* pkey = is_private ? EVP_parse_private_key(&cbs) : EVP_parse_public_key(&cbs);
    ASSERT_NE(pkey, nullptr);
    // Read before the key is freed; the spans in `seen` outlive the key because they point into
    // der.
    const int type = EVP_PKEY_id(pkey);
    EVP_PKEY_free(pkey);
    // The Ed25519 and X25519 files reach their own key types' decoders.
    if (std::string(name).find("25519") != std::string::npos) {
      EXPECT_TRUE(type == EVP_PKEY_ED25519 || type == EVP_PKEY_X25519) << type;
      EXPECT_EQ(seen.calls, 0);
      continue;
    }
    EXPECT_EQ(type, kRecordingType);
    const uint8_t* base = der.data();
    // The subtraction has meaning only because the decoder gets pointers into the input and not
    // copies.
    EXPECT_EQ(static_cast<size_t>(seen.oid - base), id->offset + id->header);
    EXPECT_EQ(seen.oid_len, id->length);
    // The parameters are what remains of the algorithm SEQUENCE after the identifier. With the
    // SEQUENCE at 7 (header 2, length 13) and the identifier at 9 (header 2, length 9), they start
    // at 20 and end at 22: two bytes, a NULL.
    const size_t params_start = id->offset + id->header + id->length;
    EXPECT_EQ(static_cast<size_t>(seen.params - base), params_start);
    EXPECT_EQ(seen.params_len, alg->offset + alg->header + alg->length - params_start);
    const size_t skip = is_private ? 0 : 1;  // the BIT STRING's unused-bits byte
    EXPECT_EQ(static_cast<size_t>(seen.key - base), key->offset + key->header + skip);
    // openssl counts the unused-bits byte in the BIT STRING's length, so the decoder's span is one
    // byte shorter.
    EXPECT_EQ(seen.key_len, key->length - skip);
  }
}

}  // namespace
}  // namespace evp_asn1
