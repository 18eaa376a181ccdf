#pragma once
// Helpers of the elliptic-curve tests: any built-in curve run by the generic Montgomery method,
// conversions between field elements and numbers, a reference double-and-add, rescaled
// Jacobian points and affine coordinates as text.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/ec/ec.hpp"
#include "tessil/crypto/core/ec/ec_key.hpp"
#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/secret.hpp"
#include "tessil/test/vectors.hpp"
#include "tessil/test/wycheproof.hpp"

namespace tessil_test {

inline constexpr int kLibEc = tessil::ERR_LIB_EC;

// The system libcrypto's EC_POINT_mul (libcrypto_oracle_test.cpp): g_scalar G + p_scalar P
// on the curve of that short name, hexadecimal in and out ("x,y", "inf" or "error"); an empty
// g_scalar or px leaves that term out.
namespace libcrypto {
std::string ec_mul(const std::string& curve, const std::string& g_scalar, const std::string& px,
                   const std::string& py, const std::string& p_scalar);
}  // namespace libcrypto

using tessil::BN_ULONG;
using tessil::EC_AFFINE;
using tessil::EC_FELEM;
using tessil::EC_GROUP;
using tessil::EC_JACOBIAN;
using tessil::EC_SCALAR;
using tessil::ec_builtin_curve;

// A built-in curve run by the generic method: the plain tables of P-224 and P-521 are put into
// Montgomery form first, so every curve's constants can be checked through one arithmetic.
struct GenericCurve {
  ec_builtin_curve desc;
  BN_ULONG gx[9] = {0}, gy[9] = {0}, b[9] = {0}, one[9] = {0};
  EC_GROUP group;
};

inline std::unique_ptr<GenericCurve> generic_group(const ec_builtin_curve& curve) {
  auto g = std::make_unique<GenericCurve>();
  g->desc = curve;
  if (curve.one == nullptr) {
    tessil::BN_MONT_CTX field;
    tessil::bn_mont_ctx_init(&field);
    tessil::bn_set_static_words(&field.N, curve.field, curve.width);
    tessil::bn_set_static_words(&field.RR, curve.field_rr, curve.width);
    field.n0[0] = curve.field_n0;
    BN_ULONG plain_one[9] = {1};
    tessil::bn_to_montgomery_small(g->gx, curve.gx, curve.width, &field);
    tessil::bn_to_montgomery_small(g->gy, curve.gy, curve.width, &field);
    tessil::bn_to_montgomery_small(g->b, curve.b, curve.width, &field);
    tessil::bn_to_montgomery_small(g->one, plain_one, curve.width, &field);
    g->desc.gx = g->gx;
    g->desc.gy = g->gy;
    g->desc.b = g->b;
    g->desc.one = g->one;
  }
  tessil::ec_group_set_up_builtin(&g->group, &g->desc, tessil::EC_GFp_mont_method());
  return g;
}

inline Num words_num(const BN_ULONG* words, size_t width) {
  return make(std::vector<BN_ULONG>(words, words + width));
}

// A non-negative number as the hexadecimal of its big-endian bytes, one zero byte in front
// (the oracle helpers' bn_hex writes words and a sign instead).
inline std::string bn_bytes_hex(const tessil::BIGNUM* bn) {
  std::vector<uint8_t> bytes(tessil::BN_num_bytes(bn) + 1);
  tessil::BN_bn2bin_padded(bytes.data(), bytes.size(), bn);
  return to_hex(bytes.data(), bytes.size());
}

inline Num felem_num(const EC_GROUP* group, const EC_FELEM& f) {
  Num out(tessil::BN_new());
  EXPECT_EQ(tessil::ec_felem_to_bignum(group, out.get(), &f), 1);
  return out;
}

inline EC_FELEM felem_of(const EC_GROUP* group, const tessil::BIGNUM* bn) {
  EC_FELEM f = {};
  EXPECT_EQ(tessil::ec_bignum_to_felem(group, &f, bn), 1);
  return f;
}

// k P by double-and-add from the top bit.
inline EC_JACOBIAN scalar_mul(const EC_GROUP* group, const EC_JACOBIAN& p, const tessil::BIGNUM* k) {
  EC_JACOBIAN r = {};
  for (int i = static_cast<int>(tessil::BN_num_bits(k)) - 1; i >= 0; i--) {
    group->meth->dbl(group, &r, &r);
    if (tessil::BN_is_bit_set(k, i)) {
      group->meth->add(group, &r, &r, &p);
    }
  }
  return r;
}

// The same point with Z = z: (X z^2, Y z^3, Z z).
inline EC_JACOBIAN rescale(const EC_GROUP* group, const EC_JACOBIAN& p, const EC_FELEM& z) {
  EC_FELEM z2, z3;
  EC_JACOBIAN r;
  group->meth->felem_sqr(group, &z2, &z);
  group->meth->felem_mul(group, &z3, &z2, &z);
  group->meth->felem_mul(group, &r.X, &p.X, &z2);
  group->meth->felem_mul(group, &r.Y, &p.Y, &z3);
  group->meth->felem_mul(group, &r.Z, &p.Z, &z);
  return r;
}

// A uniformly random number in [min, m) for min 0 or 1.
inline Num random_below(const tessil::BIGNUM* m, std::mt19937_64& rng, int min = 0) {
  for (;;) {
    Num v = make(random_words(rng, static_cast<size_t>(m->width)));
    tessil::BN_mask_bits(v.get(), static_cast<int>(tessil::BN_num_bits(m)));
    if (tessil::BN_cmp(v.get(), m) < 0 && (min == 0 || !tessil::BN_is_zero(v.get()))) {
      return v;
    }
  }
}

// A nonzero field element.
inline EC_FELEM random_felem(const EC_GROUP* group, std::mt19937_64& rng) {
  Num v = random_below(&group->field.N, rng, 1);
  return felem_of(group, v.get());
}

// Affine x and y as hexadecimal text (upper case, no leading zeros), or "inf".
inline std::string affine_text(const EC_GROUP* group, const EC_JACOBIAN& p) {
  if (tessil::ec_GFp_simple_is_at_infinity(group, &p)) {
    return "inf";
  }
  EC_FELEM x, y;
  EXPECT_EQ(group->meth->point_get_affine_coordinates(group, &p, &x, &y), 1);
  std::ostringstream out;
  Num xn = felem_num(group, x), yn = felem_num(group, y);
  std::vector<uint8_t> xb(tessil::BN_num_bytes(xn.get())), yb(tessil::BN_num_bytes(yn.get()));
  tessil::BN_bn2bin(xn.get(), xb.data());
  tessil::BN_bn2bin(yn.get(), yb.data());
  auto hex = [](const std::vector<uint8_t>& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
      s += d[c >> 4];
      s += d[c & 15];
    }
    s.erase(0, std::min(s.find_first_not_of('0'), s.size()));
    return s.empty() ? std::string("0") : s;
  };
  return hex(xb) + "," + hex(yb);
}

// The built-in groups whose methods are in place, with their names in the table generator
// (tessil/tools/gen_ec_curve_tables.py) and for openssl.
struct BuiltinGroup {
  const char* name;
  const EC_GROUP* (*get)();
  const char* python_name;
  const char* openssl_name;
  size_t field_bytes;  // L: a compressed point takes 1 + L bytes, the other forms 1 + 2L
};
inline std::vector<BuiltinGroup> builtin_groups() {
  return {
      {"P-224", tessil::EC_group_p224, "P224", "secp224r1", 28},
      {"P-256", tessil::EC_group_p256, "P256", "prime256v1", 32},
      {"P-384", tessil::EC_group_p384, "P384", "secp384r1", 48},
      {"P-521", tessil::EC_group_p521, "P521", "secp521r1", 66},
      {"secp256k1", tessil::EC_group_secp256k1, "secp256k1", "secp256k1", 32},
  };
}

// A python3 script that starts with the curves of the table generator: `curve(name)` gives
// (p, n, a, b, G), `add(C, P, Q)` and `mul(C, k, P)` work on affine points (None is infinity)
// and `text(P)` writes "x,y" in lower-case hexadecimal or "inf"; `pub(name, k)` is k G by
// python3-cryptography (fast, for many scalars).
inline std::string python_curves_output(const std::string& script, const std::string& input) {
  const std::string prelude = R"(import sys
sys.path.insert(0, sys.argv[2])
from gen_ec_curve_tables import CURVES, affine_add, scalar_mul
_CURVES = {c[0]: c for c in CURVES}
def curve(name):
    _, _, _, p, n, a, b, gx, gy = _CURVES[name]
    return (p, n, a, b, (gx, gy))
def add(C, P, Q): return affine_add(P, Q, C[2], C[0])
def mul(C, k, P): return scalar_mul(k % C[1], P, C[2], C[0]) if P is not None else None
def text(P): return 'inf' if P is None else '%x,%x' % P
from cryptography.hazmat.primitives.asymmetric import ec as _ec
_CRYPTO = {'P224': _ec.SECP224R1, 'P256': _ec.SECP256R1, 'P384': _ec.SECP384R1,
           'P521': _ec.SECP521R1, 'secp256k1': _ec.SECP256K1}
def pub(name, k):
    k %= curve(name)[1]
    if k == 0:
        return None
    q = _ec.derive_private_key(k, _CRYPTO[name]()).public_key().public_numbers()
    return (q.x, q.y)
)";
  return python_output(prelude + script, input, {std::string(KIV_SOURCE_DIR) + "/tessil/tools"});
}

// A number as lower-case hexadecimal without leading zeros.
inline std::string lower_hex(const tessil::BIGNUM* bn) {
  std::string s = bn_bytes_hex(bn);
  s.erase(0, std::min(s.find_first_not_of('0'), s.size() - 1));
  return s;
}

// A scalar of the group from a number below n.
inline EC_SCALAR scalar_of(const EC_GROUP* group, const tessil::BIGNUM* bn) {
  EC_SCALAR s = {};
  EXPECT_EQ(tessil::ec_bignum_to_scalar(group, &s, bn), 1);
  return s;
}

// A uniformly random number in [0, n).
inline Num random_below_order(const EC_GROUP* group, std::mt19937_64& rng) {
  return random_below(&group->order.N, rng);
}

// "x,y" of affine coordinates as python3 and libcrypto write them.
inline std::pair<std::string, std::string> split_text(const std::string& text) {
  const auto comma = text.find(',');
  return {text.substr(0, comma), comma == std::string::npos ? "" : text.substr(comma + 1)};
}

struct PointDeleter {
  void operator()(tessil::EC_POINT* p) const { tessil::EC_POINT_free(p); }
};
using Point = std::unique_ptr<tessil::EC_POINT, PointDeleter>;

inline Point new_point(const EC_GROUP* group) {
  Point p(tessil::EC_POINT_new(group));
  EXPECT_NE(p, nullptr);
  return p;
}

inline Bytes encode(const EC_GROUP* group, const tessil::EC_POINT* p,
                    tessil::point_conversion_form_t form = tessil::POINT_CONVERSION_UNCOMPRESSED) {
  Bytes out(tessil::EC_POINT_point2oct(group, p, form, nullptr, 0, nullptr));
  EXPECT_EQ(tessil::EC_POINT_point2oct(group, p, form, out.data(), out.size(), nullptr),
            out.size());
  return out;
}

struct EcKeyDeleter {
  void operator()(tessil::EC_KEY* key) const { tessil::EC_KEY_free(key); }
};
using EcKey = std::unique_ptr<tessil::EC_KEY, EcKeyDeleter>;

// A key of the group with the private scalar d and its public point d G.
inline EcKey key_from_private(const EC_GROUP* group, const tessil::BIGNUM* d) {
  EcKey key(tessil::EC_KEY_new());
  EXPECT_EQ(tessil::EC_KEY_set_group(key.get(), group), 1);
  EXPECT_EQ(tessil::EC_KEY_set_private_key(key.get(), d), 1);
  Point pub = new_point(group);
  EXPECT_EQ(tessil::ec_point_mul_scalar_base(group, &pub->raw, &key->priv_key->scalar), 1);
  EXPECT_EQ(tessil::EC_KEY_set_public_key(key.get(), pub.get()), 1);
  return key;
}

// A key holding only the point of this SEC 1 encoding; null when the encoding does not decode.
inline EcKey key_from_public(const EC_GROUP* group, const Bytes& encoded) {
  Point pub = new_point(group);
  if (!tessil::EC_POINT_oct2point(group, pub.get(), encoded.data(), encoded.size(), nullptr)) {
    return nullptr;
  }
  EcKey key(tessil::EC_KEY_new());
  EXPECT_EQ(tessil::EC_KEY_set_group(key.get(), group), 1);
  EXPECT_EQ(tessil::EC_KEY_set_public_key(key.get(), pub.get()), 1);
  return key;
}

// A key of the group with a freshly generated pair.
inline EcKey generated_key(const EC_GROUP* group) {
  EcKey key(tessil::EC_KEY_new());
  EXPECT_EQ(tessil::EC_KEY_set_group(key.get(), group), 1);
  EXPECT_EQ(tessil::EC_KEY_generate_key(key.get()), 1);
  return key;
}

// A built-in group other than this one, for the refusals of mixed groups.
inline const EC_GROUP* other_group(const BuiltinGroup& bg) {
  return std::string(bg.name) == "secp256k1" ? tessil::EC_group_p384()
                                              : tessil::EC_group_secp256k1();
}

// The point of a SubjectPublicKeyInfo naming the group's curve, or nothing for another form
// (other parameters are the key parsers' business).
inline std::optional<Bytes> spki_point(const EC_GROUP* group, const Bytes& der) {
  tessil::CBS cbs, spki, algorithm, oid, params, key;
  tessil::CBS_init(&cbs, der.data(), der.size());
  uint8_t unused;
  if (!tessil::CBS_get_asn1(&cbs, &spki, tessil::CBS_ASN1_SEQUENCE) ||
      !tessil::CBS_get_asn1(&spki, &algorithm, tessil::CBS_ASN1_SEQUENCE) ||
      !tessil::CBS_get_asn1(&algorithm, &oid, tessil::CBS_ASN1_OBJECT) ||
      !tessil::CBS_get_asn1(&algorithm, &params, tessil::CBS_ASN1_OBJECT) ||
      tessil::CBS_len(&algorithm) != 0 ||
      !tessil::CBS_mem_equal(&params, group->oid, group->oid_len) ||
      !tessil::CBS_get_asn1(&spki, &key, tessil::CBS_ASN1_BITSTRING) ||
      tessil::CBS_len(&spki) != 0 || tessil::CBS_len(&cbs) != 0 ||
      !tessil::CBS_get_u8(&key, &unused) || unused != 0) {
    return std::nullopt;
  }
  return Bytes(tessil::CBS_data(&key), tessil::CBS_data(&key) + tessil::CBS_len(&key));
}

// An ECDH computation under test: the shared value of private scalar d and peer point, false
// when it refuses.
using SharedSecretFn =
    std::function<bool(const tessil::BIGNUM* d, const tessil::EC_POINT* peer, Bytes* shared)>;

// The affine x of d W by the group's constant-time multiplication, in the field's length.
inline bool point_mul_shared_x(const tessil::BIGNUM* d, const tessil::EC_POINT* peer,
                               Bytes* shared) {
  const EC_GROUP* group = peer->group;
  EC_SCALAR s = {};
  EC_JACOBIAN out;
  shared->resize(tessil::BN_num_bytes(&group->field.N));
  size_t len;
  return tessil::ec_bignum_to_scalar(group, &s, d) &&
         tessil::ec_point_mul_scalar(group, &out, &peer->raw, &s) &&
         tessil::ec_get_x_coordinate_as_bytes(group, shared->data(), &len, shared->size(), &out);
}

// Wycheproof's ECDH cases of one curve: the peer point decoded (raw, or from a
// SubjectPublicKeyInfo) and given with the private scalar to `shared_secret`, whose bytes must
// equal the shared value. Valid cases must pass, invalid ones must fail somewhere. SPKI cases
// with parameters other than the curve's name are counted and left out.
inline void check_wycheproof_ecdh(const EC_GROUP* group, const std::string& file, bool spki,
                                  const SharedSecretFn& shared_secret = point_mul_shared_x) {
  const nlohmann::json doc = read_wycheproof(file);
  ASSERT_FALSE(doc.is_discarded()) << "cannot read " << file;
  int run = 0, left_out = 0;
  for (const auto& tg : doc["testGroups"]) {
    for (const auto& t : tg["tests"]) {
      SCOPED_TRACE(file + " tcId " + std::to_string(t["tcId"].get<int>()));
      const std::string result = t["result"];
      const Bytes pub = from_hex(t["public"]);
      std::optional<Bytes> enc = spki ? spki_point(group, pub) : std::optional<Bytes>(pub);
      if (!enc) {
        left_out++;
        continue;
      }
      run++;
      Point peer = new_point(group);
      Num d = hex_num(t["private"]);
      Bytes shared;
      const bool ok =
          tessil::EC_POINT_oct2point(group, peer.get(), enc->data(), enc->size(), nullptr) &&
          shared_secret(d.get(), peer.get(), &shared);
      tessil::ERR_clear_error();
      if (result == "valid") {
        EXPECT_TRUE(ok);
      } else if (result == "invalid") {
        EXPECT_FALSE(ok);
      }
      if (ok && result != "invalid") {
        EXPECT_EQ(to_hex(shared), t["shared"].get<std::string>());
      }
    }
  }
  EXPECT_GT(run, 0);
  std::printf("%s: %d cases run, %d left to the key parsers\n", file.c_str(), run, left_out);
}

// The method's constant-time multiplications (generator and variable point) with the scalar
// marked secret for memcheck, for two random scalars; the results, declassified, equal the
// public double multiplication's.
inline void expect_secret_multiplications_match(const EC_GROUP* group, uint64_t seed) {
  const tessil::EC_METHOD* meth = group->meth;
  std::mt19937_64 rng(seed);
  Num three = num(3);
  const EC_SCALAR s3 = scalar_of(group, three.get());
  EC_JACOBIAN q;
  meth->mul_base(group, &q, &s3);
  for (int i = 0; i < 2; i++) {
    Num k = random_below_order(group, rng);
    EC_SCALAR s = scalar_of(group, k.get());
    EC_JACOBIAN want_base, want_var;
    const EC_SCALAR zero = {};
    meth->mul_public(group, &want_base, &s, &q, &zero);
    meth->mul_public(group, &want_var, &zero, &q, &s);
    secret(&s, sizeof(s));
    EC_JACOBIAN base, var;
    meth->mul_base(group, &base, &s);
    meth->mul(group, &var, &q, &s);
    declassify(&base, sizeof(base));
    declassify(&var, sizeof(var));
    EXPECT_EQ(tessil::ec_GFp_simple_points_equal(group, &base, &want_base), 1);
    EXPECT_EQ(tessil::ec_GFp_simple_points_equal(group, &var, &want_var), 1);
  }
}

}  // namespace tessil_test
