// ECPrivateKey, the curve identifier and explicit curve parameters: the refusals with their
// errors, the built-in curves as the only groups explicit parameters can name, and the
// openssl command line's and the vectors package's keys read and written back.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/ec/ec_key.hpp"
#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/ec_extra/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/der_build.hpp"
#include "tessil/test/ec.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/openssl.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::EcKey;
using tessil_test::ErrorsAre;
using tessil_test::from_hex;
using tessil_test::Num;
namespace t = tessil_test;

using EcEncoding = tessil_test::CleanErrorQueue;

constexpr int kEc = ERR_LIB_EC;

// One element of DER, its tag given as its first byte.
Bytes der(uint8_t tag, const Bytes& contents) {
  // Moves the class and constructed bits of the identifier byte to the top of a CBS tag and keeps
  // the low five bits as the number: 0xa0 becomes 0xa0000000, and 0x30 becomes 0x20000010. This
  // works only for tag numbers below 31, which fit in one byte.
  return t::tagged((static_cast<CBS_ASN1_TAG>(tag & 0xe0) << 24) | (tag & 0x1f), contents);
}
Bytes cat(std::initializer_list<Bytes> parts) { return t::concat(parts); }
Bytes seq(std::initializer_list<Bytes> parts) { return der(0x30, t::concat(parts)); }
Bytes octets(const Bytes& b) { return der(0x04, b); }
// The minimal non-negative INTEGER of these big-endian bytes.
Bytes integer(Bytes v) {
  while (v.size() > 1 && v[0] == 0) v.erase(v.begin());
  // Zero needs one content byte, so an empty input becomes 02 01 00.
  if (v.empty()) v.push_back(0);
  // Without the extra 00 a value such as 80 would read as negative; it is encoded as 02 02 00 80.
  if (v[0] & 0x80) v.insert(v.begin(), 0);
  return der(0x02, v);
}
// The fixed width keeps leading zeros. A number too large for len fails the running test.
Bytes be(const BIGNUM* bn, size_t len) {
  Bytes out(len);
  EXPECT_EQ(BN_bn2bin_padded(out.data(), len, bn), 1);
  return out;
}

// A whole element, tag and length included, while the two identifiers below are contents only and
// get wrapped with der(0x06, ...) where they are used.
const Bytes kPrimeField = {0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x01, 0x01};
const Bytes kP256Oid = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
const Bytes kP384Oid = {0x2b, 0x81, 0x04, 0x00, 0x22};

// The parts of a SpecifiedECDomain, each changeable by a case.
struct Explicit {
  // version, field_type and cofactor hold finished elements, so a case can put in any encoding,
  // even a malformed one, or clear the field to leave the element out.
  Bytes version = {0x02, 0x01, 0x01};
  Bytes field_type = kPrimeField;
  // Bare big-endian values; encode() adds the tags and lengths, so changing a byte here leaves the
  // DER well formed.
  Bytes prime, a, b, base, order;
  Bytes cofactor = {0x02, 0x01, 0x01};
  Bytes encode() const {
    return seq({version, seq({field_type, integer(prime)}), seq({octets(a), octets(b)}),
                octets(base), integer(order), cofactor});
  }
};
Explicit explicit_of(const EC_GROUP* group) {
  Num p = t::num(0), a = t::num(0), b = t::num(0), x = t::num(0), y = t::num(0);
  EXPECT_EQ(EC_GROUP_get_curve_GFp(group, p.get(), a.get(), b.get(), nullptr), 1);
  EXPECT_EQ(EC_POINT_get_affine_coordinates_GFp(group, EC_GROUP_get0_generator(group), x.get(),
                                                y.get(), nullptr),
            1);
  // a, b and both coordinates are padded to the prime's length, so a P-256 base has 1 + 32 + 32 =
  // 65 bytes.
  const size_t len = BN_num_bytes(p.get());
  Explicit e;
  e.prime = be(p.get(), len);
  e.a = be(a.get(), len);
  e.b = be(b.get(), len);
  e.base = cat({{0x04}, be(x.get(), len), be(y.get(), len)});
  e.order = be(EC_GROUP_get0_order(group), BN_num_bytes(EC_GROUP_get0_order(group)));
  return e;
}

// left receives the count of unread bytes, on failure too. type is passed through unchecked, which
// lets a test hand in null.
const EC_GROUP* parse_params(const Bytes& in, ECParametersType* type, size_t* left = nullptr) {
  CBS cbs;
  CBS_init(&cbs, in.data(), in.size());
  const EC_GROUP* group = EC_KEY_parse_parameters_and_type(&cbs, type);
  if (left != nullptr) *left = CBS_len(&cbs);
  return group;
}

EcKey parse_key(const Bytes& in, const EC_GROUP* group = nullptr) {
  CBS cbs;
  CBS_init(&cbs, in.data(), in.size());
  return EcKey(EC_KEY_parse_private_key(&cbs, group));
}

// An empty result means that marshalling failed; the partly written CBB is released first. The
// flags come from the test, not from the key.
Bytes marshal_key(const EC_KEY* key, unsigned flags) {
  CBB cbb;
  CBB_init(&cbb, 64);
  if (!EC_KEY_marshal_private_key(&cbb, key, flags)) {
    CBB_cleanup(&cbb);
    return {};
  }
  return t::finish(&cbb);
}

// An ECPrivateKey of these parts; empty parts are left out.
Bytes ec_private_key(const Bytes& version, const Bytes& d, const Bytes& params,
                     const Bytes& pub) {
  // d goes in exactly as given, so a case controls the scalar's length. A given pub gets the 00
  // unused-bits byte in front; cases that need another value there build the element by hand.
  Bytes body = cat({version, octets(d)});
  if (!params.empty()) body = cat({body, der(0xa0, params)});
  if (!pub.empty()) body = cat({body, der(0xa1, der(0x03, cat({{0x00}, pub})))});
  return der(0x30, body);
}

TEST_F(EcEncoding, CurveNames) {
  ECParametersType type;
  EXPECT_EQ(parse_params(der(0x06, kP384Oid), &type), EC_group_p384());
  EXPECT_EQ(type, NAMED_CURVE_EC_PARAMETERS);
  // Writing each name and reading it back must give the same group pointer, not merely an equal
  // group, with the input used up.
  for (const auto& bg : t::builtin_groups()) {
    const EC_GROUP* group = bg.get();
    CBB cbb;
    CBB_init(&cbb, 16);
    ASSERT_EQ(EC_KEY_marshal_curve_name(&cbb, group), 1);
    const Bytes name = t::finish(&cbb);
    CBS cbs;
    CBS_init(&cbs, name.data(), name.size());
    EXPECT_EQ(EC_KEY_parse_curve_name(&cbs), group) << bg.name;
    EXPECT_EQ(CBS_len(&cbs), 0u);
  }
  // None of these starts with a SEQUENCE, so they all reach the identifier parser. An identifier
  // that is well formed but unlisted gives the unknown-group error; a wrong tag, no input, or a
  // length of 8 with two bytes behind it gives the decode error.
  struct Case {
    const char* what;
    Bytes in;
    int reason;
  } cases[] = {
      {"P-256 with a byte more", der(0x06, cat({kP256Oid, {0x01}})), EC_R_UNKNOWN_GROUP},
      {"P-256 a byte short", der(0x06, Bytes(kP256Oid.begin(), kP256Oid.end() - 1)),
       EC_R_UNKNOWN_GROUP},
      {"no identifier", der(0x04, kP256Oid), EC_R_DECODE_ERROR},
      {"nothing", {}, EC_R_DECODE_ERROR},
      {"cut off", {0x06, 0x08, 0x2a, 0x86}, EC_R_DECODE_ERROR},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_params(c.in, &type), nullptr) << c.what;
    EXPECT_EQ(type, UNKNOWN_EC_PARAMETERS) << c.what;
    EXPECT_TRUE(ErrorsAre({{kEc, c.reason}})) << c.what;
    // Each case is compared with the entire queue, so errors left over would spoil the next one.
    ERR_clear_error();
  }
  // The input is valid, so the missing type pointer alone causes the refusal, and the error comes
  // from the CRYPTO library and not from EC.
  EXPECT_EQ(parse_params(der(0x06, kP384Oid), nullptr), nullptr);
  EXPECT_TRUE(ErrorsAre({{ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER}}));
}

TEST_F(EcEncoding, ExplicitParametersNameOnlyTheBuiltInCurves) {
  ECParametersType type;
  size_t left;
  for (const auto& bg : t::builtin_groups()) {
    const Bytes in = explicit_of(bg.get()).encode();
    // Two bytes follow the parameters. They must be left unread, which the count of 2 below
    // confirms, since trailing data is the caller's concern.
    EXPECT_EQ(parse_params(cat({in, {0x05, 0x00}}), &type, &left), bg.get()) << bg.name;
    EXPECT_EQ(type, SPECIFIED_CURVE_EC_PARAMETERS);
    EXPECT_EQ(left, 2u);
  }
  // Extra leading zeros in a and b, no cofactor, and a seed.
  Explicit e = explicit_of(EC_group_p256());
  // The octet strings stay valid DER at the longer length, so this passes only because the
  // comparison strips leading zeros.
  e.a.insert(e.a.begin(), {0, 0});
  e.b.insert(e.b.begin(), 0);
  // An empty field adds nothing to the SEQUENCE, which makes the cofactor absent.
  e.cofactor.clear();
  EXPECT_EQ(parse_params(e.encode(), &type), EC_group_p256());
  EXPECT_EQ(type, SPECIFIED_CURVE_EC_PARAMETERS);
  {
    Explicit s = explicit_of(EC_group_p256());
    // Built by hand because Explicit has no place for a seed. The BIT STRING follows b inside the
    // curve's SEQUENCE, and the cofactor is absent here as well.
    const Bytes with_seed = seq({s.version, seq({s.field_type, integer(s.prime)}),
                                 seq({octets(s.a), octets(s.b), der(0x03, {0x00, 0xc4, 0x9d})}),
                                 octets(s.base), integer(s.order)});
    EXPECT_EQ(parse_params(with_seed, &type), EC_group_p256());
  }

  // The lambdas capture nothing, so they convert to plain function pointers. Changing b, the prime
  // or the generator leaves the order matching P-256 and fails in the field comparison; changing
  // the order matches no group and runs to the end of the search. Both ways must queue the same
  // single error.
  struct Case {
    const char* what;
    void (*change)(Explicit*);
    int reason;
  } cases[] = {
      {"another b", [](Explicit* x) { x->b.back() ^= 1; }, EC_R_UNKNOWN_GROUP},
      {"another prime", [](Explicit* x) { x->prime.back() ^= 2; }, EC_R_UNKNOWN_GROUP},
      {"another generator", [](Explicit* x) { x->base.back() ^= 1; }, EC_R_UNKNOWN_GROUP},
      {"an order of no curve", [](Explicit* x) { x->order.back() ^= 1; }, EC_R_UNKNOWN_GROUP},
      {"cofactor 2", [](Explicit* x) { x->cofactor = {0x02, 0x01, 0x02}; }, EC_R_UNKNOWN_GROUP},
      {"cofactor 1 in two bytes", [](Explicit* x) { x->cofactor = {0x02, 0x02, 0x00, 0x01}; },
       EC_R_UNKNOWN_GROUP},
      {"compressed base",
       [](Explicit* x) {
         // The form byte and 32 more remain, an even count after the form, so only the form check
         // can refuse this base.
         x->base.resize(33);
         x->base[0] = 0x02;
       },
       EC_R_INVALID_FORM},
      {"odd base length", [](Explicit* x) { x->base.pop_back(); }, EC_R_DECODE_ERROR},
      {"version 2", [](Explicit* x) { x->version = {0x02, 0x01, 0x02}; }, EC_R_DECODE_ERROR},
      {"another field type", [](Explicit* x) { x->field_type.back() = 0x02; },
       EC_R_DECODE_ERROR},
      {"something after the cofactor",
       [](Explicit* x) { x->cofactor = cat({x->cofactor, {0x05, 0x00}}); }, EC_R_DECODE_ERROR},
  };
  for (const auto& c : cases) {
    // Every case starts from fresh, valid P-256 parameters, so its one change is the only cause of
    // the refusal.
    Explicit x = explicit_of(EC_group_p256());
    c.change(&x);
    EXPECT_EQ(parse_params(x.encode(), &type), nullptr) << c.what;
    EXPECT_EQ(type, UNKNOWN_EC_PARAMETERS) << c.what;
    EXPECT_TRUE(ErrorsAre({{kEc, c.reason}})) << c.what;
    ERR_clear_error();
  }
  // A negative and a non-minimal order.
  for (const Bytes& order : {cat({{0x02, 0x01, 0x80}}), cat({{0x02, 0x02, 0x00, 0x01}})}) {
    Explicit x = explicit_of(EC_group_p256());
    const Bytes in = seq({x.version, seq({x.field_type, integer(x.prime)}),
                          seq({octets(x.a), octets(x.b)}), octets(x.base), order});
    EXPECT_EQ(parse_params(in, &type), nullptr);
    EXPECT_TRUE(ErrorsAre({{kEc, EC_R_DECODE_ERROR}}));
    ERR_clear_error();
  }
}

TEST_F(EcEncoding, IntegerComparisonLeavesTheQueueAlone) {
  Num n = t::num(0x1234);
  // The byte 34 equals the low byte of 0x1234, so this case shows that the number is not cut down
  // to the input's length. The 67 bytes of 01 have no zeros to strip and exceed even a P-521 value
  // of 66 bytes.
  struct Case {
    Bytes bytes;
    int want;
  } cases[] = {
      {{0x12, 0x34}, 1},
      {{0x00, 0x00, 0x12, 0x34}, 1},
      {{0x12, 0x35}, 0},
      {{0x34}, 0},  // the number does not fit
      {{}, 0},
      {Bytes(67, 0x01), 0},
  };
  // Planted so that the check at the end notices both an error added by a failed comparison and a
  // queue cleared to hide one.
  ERR_put_error(ERR_LIB_BN, 0, 77, __FILE__, __LINE__);
  for (const auto& c : cases) {
    CBS cbs;
    CBS_init(&cbs, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(integers_equal(&cbs, n.get()), c.want) << t::to_hex(c.bytes);
  }
  Num zero = t::num(0);
  // The empty vector may have a null data pointer, so this also runs the path that must not depend
  // on the bytes.
  for (const Bytes& z : {Bytes{}, Bytes{0x00, 0x00}}) {
    CBS cbs;
    CBS_init(&cbs, z.data(), z.size());
    EXPECT_EQ(integers_equal(&cbs, zero.get()), 1);
  }
  // The error queued before is still there, alone.
  EXPECT_TRUE(ErrorsAre({{ERR_LIB_BN, 77}}));
}

TEST_F(EcEncoding, PrivateKeyRefusals) {
  const EC_GROUP* p256 = EC_group_p256();
  EcKey key = t::generated_key(p256);
  const Bytes d = be(EC_KEY_get0_private_key(key.get()), 32);
  const Bytes pub = t::encode(p256, EC_KEY_get0_public_key(key.get()));
  const Bytes name = der(0x06, kP256Oid);
  const Bytes v1 = {0x02, 0x01, 0x01};
  // Its public point is valid on the same curve but belongs to another scalar, so it decodes and
  // is refused only by the final key check.
  EcKey other = t::generated_key(p256);
  const Bytes other_pub = t::encode(p256, EC_KEY_get0_public_key(other.get()));
  // errors is the full queue, oldest first. A point off the curve lists two because the point
  // decoder reports before the parser adds its decode error. The P-384 case carries P-256 key
  // material, yet only the mismatch is reported, as the curves are compared before scalar and
  // point are used. Scalar n is one above the largest valid value, n - 1. The empty public key
  // still has its unused-bits byte, so it is the check for at least one further byte that refuses
  // it.
  struct Case {
    const char* what;
    Bytes in;
    const EC_GROUP* group;
    std::vector<std::pair<int, int>> errors;
  } cases[] = {
      {"version 0", ec_private_key({0x02, 0x01, 0x00}, d, name, pub), nullptr,
       {{kEc, EC_R_DECODE_ERROR}}},
      {"version 2", ec_private_key({0x02, 0x01, 0x02}, d, name, pub), nullptr,
       {{kEc, EC_R_DECODE_ERROR}}},
      {"no curve anywhere", ec_private_key(v1, d, {}, pub), nullptr,
       {{kEc, EC_R_MISSING_PARAMETERS}}},
      {"P-384 inside, P-256 given", ec_private_key(v1, d, der(0x06, kP384Oid), pub), p256,
       {{kEc, EC_R_GROUP_MISMATCH}}},
      {"an unknown curve inside", ec_private_key(v1, d, der(0x06, cat({kP256Oid, {1}})), pub),
       nullptr, {{kEc, EC_R_UNKNOWN_GROUP}}},
      {"more inside [0]", ec_private_key(v1, d, cat({name, {0x05, 0x00}}), pub), nullptr,
       {{kEc, EC_R_DECODE_ERROR}}},
      {"another public point", ec_private_key(v1, d, name, other_pub), nullptr,
       {{kEc, EC_R_INVALID_PRIVATE_KEY}}},
      {"a public point off the curve",
       ec_private_key(v1, d, name, cat({Bytes(pub.begin(), pub.end() - 1), {static_cast<uint8_t>(pub.back() ^ 1)}})),
       nullptr, {{kEc, EC_R_POINT_IS_NOT_ON_CURVE}, {kEc, EC_R_DECODE_ERROR}}},
      {"scalar 0", ec_private_key(v1, Bytes(32, 0), name, pub), nullptr,
       {{kEc, EC_R_INVALID_PRIVATE_KEY}}},
      {"scalar n", ec_private_key(v1, be(EC_GROUP_get0_order(p256), 32), name, pub), nullptr,
       {{kEc, EC_R_INVALID_SCALAR}, {kEc, EC_R_INVALID_PRIVATE_KEY}}},
      {"bits after the SEQUENCE's end",
       der(0x30, cat({v1, octets(d), der(0xa0, name), der(0xa1, der(0x03, cat({{0}, pub}))),
                      {0x05, 0x00}})),
       nullptr, {{kEc, EC_R_DECODE_ERROR}}},
      {"unused bits in the public key",
       der(0x30, cat({v1, octets(d), der(0xa0, name), der(0xa1, der(0x03, cat({{1}, pub})))})),
       nullptr, {{kEc, EC_R_DECODE_ERROR}}},
      {"an empty public key",
       der(0x30, cat({v1, octets(d), der(0xa0, name), der(0xa1, der(0x03, {0}))})), nullptr,
       {{kEc, EC_R_DECODE_ERROR}}},
  };
  // The group argument is null except in the mismatch case, so the curve must come from [0] or be
  // reported missing.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_key(c.in, c.group), nullptr) << c.what;
    EXPECT_TRUE(ErrorsAre(c.errors)) << c.what;
    ERR_clear_error();
  }
}

TEST_F(EcEncoding, PrivateKeyForms) {
  const EC_GROUP* p256 = EC_group_p256();
  // A scalar with a zero top byte, written in 31 bytes.
  EcKey key;
  // About one random P-256 scalar in 256 has a zero top byte, so the loop usually takes a few
  // hundred keys at most or somewhat more.
  do {
    key = t::generated_key(p256);
  } while (BN_num_bytes(EC_KEY_get0_private_key(key.get())) != 31);
  const Bytes d31 = be(EC_KEY_get0_private_key(key.get()), 31);
  const Bytes d32 = cat({{0x00}, d31});
  const Bytes pub = t::encode(p256, EC_KEY_get0_public_key(key.get()));
  const Bytes name = der(0x06, kP256Oid);
  const Bytes v1 = {0x02, 0x01, 0x01};

  // The short scalar is accepted as it stands; the next checks show it written back at the full 32
  // bytes.
  EcKey parsed = parse_key(ec_private_key(v1, d31, name, pub));
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(EC_KEY_get0_group(parsed.get()), p256);
  EXPECT_EQ(marshal_key(parsed.get(), 0), ec_private_key(v1, d32, name, pub));
  // With both flags set, only the version and the scalar remain.
  EXPECT_EQ(marshal_key(parsed.get(), EC_PKEY_NO_PARAMETERS | EC_PKEY_NO_PUBKEY),
            der(0x30, cat({v1, octets(d32)})));
  EXPECT_EQ(marshal_key(parsed.get(), EC_PKEY_NO_PARAMETERS), ec_private_key(v1, d32, {}, pub));

  // Without [1] the point is computed and left out again; the caller's group serves.
  EcKey bare = parse_key(ec_private_key(v1, d32, {}, {}), p256);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(EC_POINT_cmp(p256, EC_KEY_get0_public_key(bare.get()),
                         EC_KEY_get0_public_key(key.get()), nullptr),
            0);
  EXPECT_EQ(EC_KEY_get_enc_flags(bare.get()), EC_PKEY_NO_PUBKEY);
  // The result has a [0] that the input lacked: parsing records only the missing public key in the
  // flags, not the missing parameters.
  EXPECT_EQ(marshal_key(bare.get(), EC_KEY_get_enc_flags(bare.get())),
            ec_private_key(v1, d32, name, {}));

  // A compressed [1] is kept compressed.
  const Bytes compressed = t::encode(p256, EC_KEY_get0_public_key(key.get()),
                                     POINT_CONVERSION_COMPRESSED);
  const Bytes with_compressed = ec_private_key(v1, d32, name, compressed);
  EcKey c = parse_key(with_compressed);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->conv_form, POINT_CONVERSION_COMPRESSED);
  // The whole encoding must match, which fails if the marshaller falls back to the uncompressed
  // form.
  EXPECT_EQ(marshal_key(c.get(), 0), with_compressed);

  // Explicit parameters inside: the static group, and the key remembers how it was named.
  EcKey e = parse_key(ec_private_key(v1, d32, explicit_of(p256).encode(), pub), p256);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(EC_KEY_get0_group(e.get()), p256);
  EXPECT_EQ(e->group_decoded_from_explicit_params, 1);
  EXPECT_EQ(parsed->group_decoded_from_explicit_params, 0);
  // The explicit parameters are not reproduced: the key is written with the curve's identifier,
  // although it remembers how it was read.
  EXPECT_EQ(marshal_key(e.get(), 0), ec_private_key(v1, d32, name, pub));

  // What cannot be written.
  EcKey empty(EC_KEY_new());
  // A null key and a key with no group are refused before anything is written, with the same
  // error.
  for (const EC_KEY* k : {static_cast<const EC_KEY*>(nullptr), static_cast<const EC_KEY*>(empty.get())}) {
    EXPECT_TRUE(marshal_key(k, 0).empty());
    EXPECT_TRUE(ErrorsAre({{kEc, ERR_R_PASSED_NULL_PARAMETER}}));
    ERR_clear_error();
  }
  // Has a group and a public point but no private key, the third condition the marshaller checks.
  EcKey pub_only = t::key_from_public(p256, pub);
  EXPECT_TRUE(marshal_key(pub_only.get(), 0).empty());
  EXPECT_TRUE(ErrorsAre({{kEc, ERR_R_PASSED_NULL_PARAMETER}}));
}

// SEC 1 keys of the openssl command line, named and explicit, on every built-in curve: named
// ones write back byte for byte, explicit ones come back named.
TEST_F(EcEncoding, OpensslKeys) {
  // Needs an openssl program that can be run and that knows each curve by bg.openssl_name.
  for (const auto& bg : t::builtin_groups()) {
    SCOPED_TRACE(bg.name);
    const std::string text = test_support::output_of({"openssl", "ecparam", "-genkey", "-noout", "-name", bg.openssl_name});
    const Bytes pem(text.begin(), text.end());
    // One generated key feeds all three conversions, so their outputs differ only in form and can
    // be compared with each other.
    const Bytes named = t::openssl_cli(t::Argv{"ec", "-outform", "DER"}, pem);
    EcKey key = parse_key(named);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EC_KEY_get0_group(key.get()), bg.get());
    // Equality with openssl's bytes also checks the scalar's padding and the order of the optional
    // elements.
    EXPECT_EQ(marshal_key(key.get(), EC_KEY_get_enc_flags(key.get())), named);
    const Bytes compressed = t::openssl_cli({"ec", "-outform", "DER", "-conv_form", "compressed"}, pem);
    EcKey ckey = parse_key(compressed);
    ASSERT_NE(ckey, nullptr);
    // Holds only if the point's form was taken from the input, since no flag asks for compression.
    EXPECT_EQ(marshal_key(ckey.get(), 0), compressed);

    const Bytes expl = t::openssl_cli({"ec", "-outform", "DER", "-param_enc", "explicit"}, pem);
    EcKey ekey = parse_key(expl);
    ASSERT_NE(ekey, nullptr);
    EXPECT_EQ(EC_KEY_get0_group(ekey.get()), bg.get());
    EXPECT_EQ(ekey->group_decoded_from_explicit_params, 1);
    // Compared with the named encoding of the same key, not with expl, because the parameters come
    // back as an identifier.
    EXPECT_EQ(marshal_key(ekey.get(), 0), named);
  }
}

}  // namespace
