// RSAPublicKey and RSAPrivateKey: strict reading with the key check, stripped keys, writing,
// the openssl command line's and the vectors package's encodings, and seeded mutants.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/rsa/rsa.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/bn_oracle.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/rsa_keys.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::Num;
using tessil_test::Rsa;
using tessil_test::RsaKeyHex;
namespace t = tessil_test;

using RsaEncoding = tessil_test::CleanErrorQueue;

constexpr int kBn = ERR_LIB_BN;

// DER built by hand: an INTEGER of the given content octets, a SEQUENCE of elements.
Bytes der(uint8_t tag, const Bytes& contents) {
  Bytes out = {tag};
  // Lengths below 0x80 take one byte, up to 0xff the form 81 xx, and beyond that 82 with two
  // big-endian bytes: 300 content bytes give 82 01 2c. Contents must stay below 65536 bytes.
  if (contents.size() < 0x80) {
    out.push_back(static_cast<uint8_t>(contents.size()));
  } else if (contents.size() < 0x100) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(contents.size())});
  } else {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(contents.size() >> 8),
                           static_cast<uint8_t>(contents.size())});
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}
// Takes the content octets as they are, so a test can also build negative or non-minimal INTEGERs.
Bytes integer(const Bytes& contents) { return der(0x02, contents); }
// The minimal INTEGER of a non-negative hex value.
Bytes integer_hex(const std::string& hex) {
  // An odd digit count gets a leading 0 so that the hex splits into whole bytes.
  Bytes v = from_hex(hex.size() % 2 ? "0" + hex : hex);
  while (v.size() > 1 && v[0] == 0) v.erase(v.begin());
  if (v.empty()) v.push_back(0);
  // A set top bit would read as a negative number, so a zero byte goes in front: "80" becomes 02
  // 02 00 80, while "10001" becomes 02 03 01 00 01.
  if (v[0] & 0x80) v.insert(v.begin(), 0);
  return integer(v);
}
Bytes sequence(const std::vector<Bytes>& elements) {
  Bytes contents;
  for (const Bytes& e : elements) contents.insert(contents.end(), e.begin(), e.end());
  return der(0x30, contents);
}

// Returns empty bytes when writing fails and leaves the errors queued for the test to examine.
Bytes marshal_public(const RSA* rsa) {
  uint8_t* out = nullptr;
  size_t len = 0;
  if (!RSA_public_key_to_bytes(&out, &len, rsa)) return {};
  Bytes b(out, out + len);
  TESSIL_free(out);
  return b;
}

// Drives the CBB itself around RSA_marshal_private_key, so a failure queues one encode error fewer
// than in marshal_public, which goes through the to-bytes wrapper.
Bytes marshal_private(const RSA* rsa) {
  CBB cbb;
  EXPECT_TRUE(CBB_init(&cbb, 0));
  if (!RSA_marshal_private_key(&cbb, rsa)) {
    CBB_cleanup(&cbb);
    return {};
  }
  uint8_t* out = nullptr;
  size_t len = 0;
  EXPECT_TRUE(CBB_finish(&cbb, &out, &len));
  Bytes b(out, out + len);
  TESSIL_free(out);
  return b;
}

// `left` receives the number of bytes after the SEQUENCE; the private-key reader does not refuse
// them itself.
Rsa parse_private(const Bytes& in, size_t* left = nullptr) {
  CBS cbs;
  CBS_init(&cbs, in.data(), in.size());
  Rsa rsa(RSA_parse_private_key(&cbs));
  if (left != nullptr) *left = CBS_len(&cbs);
  return rsa;
}

Bytes read_vector_file(const std::string& relative) {
  std::ifstream in(t::crypto_vectors_dir() + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << relative;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The components of a private key as INTEGERs, any of them replaced.
std::vector<Bytes> private_elements(const RsaKeyHex& k) {
  // The position is the index used by PrivateKeyTable: 0 version, 1 n, 2 e, 3 d, 4 p, 5 q, 6 dmp1,
  // 7 dmq1, 8 iqmp.
  return {integer_hex("0"),      integer_hex(k.n),    integer_hex(k.e),
          integer_hex(k.d),      integer_hex(k.p),    integer_hex(k.q),
          integer_hex(k.dmp1),   integer_hex(k.dmq1), integer_hex(k.iqmp)};
}

// Each row pairs an input with the exact errors it must queue, in the order they are raised: the
// number parser's first, then the key parser's. Rows without errors must be accepted and write
// back to the same bytes.
TEST_F(RsaEncoding, PublicKeyTable) {
  const RsaKeyHex k = t::openssl_rsa_key(2048);
  const Bytes n = integer_hex(k.n), e = integer_hex(k.e);
  // One zero byte before the modulus is the valid form, since its top bit is set; the second one
  // inserted below makes it non-minimal.
  Bytes padded_n_contents = from_hex("00" + k.n);
  padded_n_contents.insert(padded_n_contents.begin(), 0);  // 00 00 before a top bit
  Bytes with_trailing = sequence({n, e});
  with_trailing.push_back(0);
  struct Row {
    const char* name;
    Bytes in;
    std::vector<std::pair<int, int>> errors;  // empty: accepted
  };
  // In the rows below, the leading fe of the negative e sets its sign bit, and appending a hex
  // digit 0 to n multiplies it by 16, which makes it even while the DER stays valid.
  const Row rows[] = {
      {"openssl's encoding", k.public_der, {}},
      {"rebuilt", sequence({n, e}), {}},
      {"n not minimal", sequence({integer(padded_n_contents), e}),
       {{kBn, BN_R_BAD_ENCODING}, {ERR_LIB_RSA, RSA_R_BAD_ENCODING}}},
      {"negative e", sequence({n, integer(from_hex("fefeff"))}),
       {{kBn, BN_R_NEGATIVE_NUMBER}, {ERR_LIB_RSA, RSA_R_BAD_ENCODING}}},
      {"e = 1", sequence({n, integer_hex("1")}),
       {{ERR_LIB_RSA, RSA_R_BAD_E_VALUE}, {ERR_LIB_RSA, RSA_R_BAD_RSA_PARAMETERS}}},
      {"even n", sequence({integer_hex(k.n + "0"), e}),
       {{ERR_LIB_RSA, RSA_R_BAD_RSA_PARAMETERS}, {ERR_LIB_RSA, RSA_R_BAD_RSA_PARAMETERS}}},
      {"a third INTEGER", sequence({n, e, integer_hex("1")}), {{ERR_LIB_RSA, RSA_R_BAD_ENCODING}}},
      {"e missing", sequence({n}), {{kBn, BN_R_BAD_ENCODING}, {ERR_LIB_RSA, RSA_R_BAD_ENCODING}}},
      {"a SET, not a SEQUENCE", der(0x31, Bytes(n.begin(), n.end())),
       {{ERR_LIB_RSA, RSA_R_BAD_ENCODING}}},
      {"empty", {}, {{ERR_LIB_RSA, RSA_R_BAD_ENCODING}}},
      {"one byte after the SEQUENCE", with_trailing, {{ERR_LIB_RSA, RSA_R_BAD_ENCODING}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rsa rsa(RSA_public_key_from_bytes(row.in.data(), row.in.size()));
    EXPECT_EQ(rsa != nullptr, row.errors.empty());
    EXPECT_TRUE(t::ErrorsAre(row.errors));
    // Emptied for each row, so that one row's errors cannot be counted in the next.
    ERR_clear_error();
    if (rsa != nullptr) {
      EXPECT_EQ(marshal_public(rsa.get()), row.in);
      // A public key carries no private exponent.
      EXPECT_EQ(rsa->d, nullptr);
    }
  }

  // The reader form leaves what follows the SEQUENCE.
  CBS cbs;
  // The same bytes that RSA_public_key_from_bytes refused above are accepted here, with the extra
  // byte left unread.
  CBS_init(&cbs, with_trailing.data(), with_trailing.size());
  Rsa rsa(RSA_parse_public_key(&cbs));
  ASSERT_NE(rsa, nullptr);
  EXPECT_EQ(CBS_len(&cbs), 1u);

  // Writing needs n and e.
  Rsa no_e = t::make_rsa(k, t::kRsaN);
  // This key has n but no e, so the failure surfaces at the second INTEGER. The three errors come
  // from marshal_integer, RSA_marshal_public_key and RSA_public_key_to_bytes.
  EXPECT_TRUE(marshal_public(no_e.get()).empty());
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_VALUE_MISSING}, {ERR_LIB_RSA, RSA_R_ENCODE_ERROR},
                {ERR_LIB_RSA, RSA_R_ENCODE_ERROR});
}

TEST_F(RsaEncoding, PrivateKeyTable) {
  const RsaKeyHex k = t::openssl_rsa_key(2048);
  // Rebuilds the key with the one element at `index` replaced, so that a row differs from a good
  // key in a single place.
  auto with = [&](size_t index, const Bytes& element) {
    std::vector<Bytes> e = private_elements(k);
    e[index] = element;
    return sequence(e);
  };
  const Bytes zero = integer_hex("0");
  std::vector<Bytes> stripped_elements = private_elements(k);
  // Everything but the version (0), n (1) and d (3) becomes zero, which is the pattern the parser
  // takes for a stripped key.
  for (size_t i : {2, 4, 5, 6, 7, 8}) stripped_elements[i] = zero;
  std::vector<Bytes> extra = private_elements(k);
  extra.push_back(zero);
  std::vector<Bytes> short_elements = private_elements(k);
  short_elements.pop_back();
  Num wrong_iqmp(t::bn_from_hex(k.iqmp));
  // The value off by one is still a well-formed INTEGER, so it gets past the parser and has to be
  // caught by the key check.
  ASSERT_TRUE(BN_add_word(wrong_iqmp.get(), 1));

  struct Row {
    const char* name;
    Bytes in;
    std::vector<std::pair<int, int>> errors;
  };
  // A bad component queues the number parser's error alone, as the private-key parser adds none of
  // its own in its INTEGER loop. A bad version, a wrong structure and a failed key check do add
  // RSA errors.
  const Row rows[] = {
      {"openssl's encoding", k.private_der, {}},
      {"version 1", with(0, integer_hex("1")), {{ERR_LIB_RSA, RSA_R_BAD_VERSION}}},
      {"version not an INTEGER", with(0, der(0x04, {0})), {{ERR_LIB_RSA, RSA_R_BAD_ENCODING}}},
      {"a tenth INTEGER", sequence(extra), {{ERR_LIB_RSA, RSA_R_BAD_ENCODING}}},
      {"iqmp missing", sequence(short_elements), {{kBn, BN_R_BAD_ENCODING}}},
      {"negative d", with(3, integer(from_hex("ff01"))), {{kBn, BN_R_NEGATIVE_NUMBER}}},
      {"wrong iqmp", with(8, integer_hex(t::value_hex(wrong_iqmp.get()))),
       {{ERR_LIB_RSA, RSA_R_CRT_VALUES_INCORRECT}, {ERR_LIB_RSA, RSA_R_BAD_RSA_PARAMETERS}}},
      // Another odd last digit, so n always changes whatever the generated key ends in.
      {"n not p q", with(1, integer_hex(k.n.substr(0, k.n.size() - 1) + (k.n.back() == '1' ? "3" : "1"))),
       {{ERR_LIB_RSA, RSA_R_N_NOT_EQUAL_P_Q}, {ERR_LIB_RSA, RSA_R_BAD_RSA_PARAMETERS}}},
      {"only p zero", with(4, zero),
       {{ERR_LIB_RSA, RSA_R_N_NOT_EQUAL_P_Q}, {ERR_LIB_RSA, RSA_R_BAD_RSA_PARAMETERS}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    size_t left = 0;
    Rsa rsa = parse_private(row.in, &left);
    EXPECT_EQ(rsa != nullptr, row.errors.empty());
    EXPECT_TRUE(t::ErrorsAre(row.errors));
    ERR_clear_error();
    if (rsa != nullptr) {
      EXPECT_EQ(left, 0u);
      EXPECT_EQ(marshal_private(rsa.get()), row.in);
      // A full key must not be marked as stripped.
      EXPECT_EQ(rsa->flags & RSA_FLAG_NO_PUBLIC_EXPONENT, 0);
    }
  }

  // All of e, p, q and the CRT values zero: a stripped key of n and d, which signs unblinded
  // (and gives the full key's result) but cannot be written.
  Rsa stripped = parse_private(sequence(stripped_elements));
  ASSERT_NE(stripped, nullptr);
  // The flag and the null fields belong together: the parser frees the six zeros and sets the flag
  // in one step.
  EXPECT_NE(stripped->flags & RSA_FLAG_NO_PUBLIC_EXPONENT, 0);
  for (const BIGNUM* bn : {stripped->e, stripped->p, stripped->q, stripped->dmp1,
                           stripped->dmq1, stripped->iqmp}) {
    EXPECT_EQ(bn, nullptr);
  }
  Rsa full = parse_private(k.private_der);
  ASSERT_NE(full, nullptr);
  // Raw signing without padding needs a block as long as the modulus, 256 bytes for 2048 bits,
  // with a value below n. The leading 01 ensures that, as the top bit of n is set.
  const Bytes block(256, 0x01);
  Bytes a(256), b(256);
  size_t len = 0;
  ASSERT_TRUE(RSA_sign_raw(stripped.get(), &len, a.data(), a.size(), block.data(), block.size(),
                           RSA_NO_PADDING));
  ASSERT_TRUE(RSA_sign_raw(full.get(), &len, b.data(), b.size(), block.data(), block.size(),
                           RSA_NO_PADDING));
  // The full key has its CRT values and the stripped one just n and d, yet both must give the same
  // number.
  EXPECT_EQ(a, b);
  // Blinding needs the public exponent, which this key lacks, so no blinding may have been created
  // for it.
  EXPECT_EQ(stripped->num_blindings, 0u);
  EXPECT_TRUE(marshal_private(stripped.get()).empty());
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_VALUE_MISSING}, {ERR_LIB_RSA, RSA_R_ENCODE_ERROR});
  // A stripped key's public half cannot be written either.
  EXPECT_TRUE(marshal_public(stripped.get()).empty());
  ERR_clear_error();
}

// openssl's encodings of keys of several sizes and exponents, and the vectors package's files,
// parse and write back byte for byte.
TEST_F(RsaEncoding, PeerEncodingsRoundTrip) {
  // The public exponent 3 is included beside 65537, so that the parser is not tied to the common
  // value.
  for (const RsaKeyHex& k : t::openssl_rsa_keys({{1024, 65537}, {2048, 3}, {3072, 65537},
                                                 {4096, 65537}})) {
    Rsa pub(RSA_public_key_from_bytes(k.public_der.data(), k.public_der.size()));
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(marshal_public(pub.get()), k.public_der);
    Rsa priv = parse_private(k.private_der);
    ASSERT_NE(priv, nullptr);
    EXPECT_EQ(marshal_private(priv.get()), k.private_der);
    // A private key holds n and e too, so its public half must match openssl's public encoding of
    // the same key.
    EXPECT_EQ(marshal_public(priv.get()), k.public_der);
  }
  const Bytes testrsa = read_vector_file("asymmetric/DER_Serialization/testrsa.der");
  Rsa priv = parse_private(testrsa);
  ASSERT_NE(priv, nullptr);
  EXPECT_EQ(marshal_private(priv.get()), testrsa);
  const Bytes pub_der = read_vector_file("asymmetric/public/PKCS1/rsa.pub.der");
  Rsa pub(RSA_public_key_from_bytes(pub_der.data(), pub_der.size()));
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(marshal_public(pub.get()), pub_der);
  EXPECT_EQ(RSA_bits(pub.get()), 1024u);
}

// Seeded mutants of both encodings (bytes flipped, inserted, dropped, the end cut off): no
// crash, and whatever is accepted writes back to exactly the bytes read.
TEST_F(RsaEncoding, MutantsNeverCrashAndAcceptedOnesRoundTrip) {
  // The seed comes from the test support, so a failing mutant can be made again from the same seed
  // and its number.
  std::mt19937_64 rng(t::test_seed());
  const RsaKeyHex k = t::openssl_rsa_key(1024);
  const Bytes originals[] = {k.public_der, k.private_der};
  int accepted = 0;
  constexpr int kMutants = 100000;
  for (int i = 0; i < kMutants; i++) {
    // Even rounds change the public encoding and odd rounds the private one.
    const bool is_private = i % 2;
    Bytes m = originals[is_private];
    const int edits = 1 + static_cast<int>(rng() % 3);
    // Stops early once the bytes are all gone, since the modulo by the size below would then
    // divide by zero.
    for (int j = 0; j < edits && !m.empty(); j++) {
      const size_t at = rng() % m.size();
      switch (rng() % 4) {
        case 0:
          m[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
          break;
        case 1:
          m.insert(m.begin() + at, static_cast<uint8_t>(rng()));
          break;
        case 2:
          m.erase(m.begin() + at);
          break;
        default:
          // `at` is below the current size, so this drops at least one byte, and all of them when
          // `at` is 0.
          m.resize(at);
          break;
      }
    }
    if (is_private) {
      size_t left = 0;
      Rsa rsa = parse_private(m, &left);
      if (rsa != nullptr) {
        accepted++;
        const Bytes back = marshal_private(rsa.get());
        // The reader may stop before the end of the mutant, so just the part it consumed has to
        // come back. The public branch compares everything, because RSA_public_key_from_bytes
        // refuses leftovers.
        EXPECT_EQ(back, Bytes(m.begin(), m.end() - left)) << "mutant " << i;
      }
    } else {
      Rsa rsa(RSA_public_key_from_bytes(m.data(), m.size()));
      if (rsa != nullptr) {
        accepted++;
        EXPECT_EQ(marshal_public(rsa.get()), m) << "mutant " << i;
      }
    }
    ERR_clear_error();
  }
  // The count is printed and not checked, as it depends on the seed. Some public mutants can be
  // expected to pass, for there are no factors to test a changed n against.
  std::printf("%d of %d mutants accepted\n", accepted, kMutants);
}

}  // namespace
