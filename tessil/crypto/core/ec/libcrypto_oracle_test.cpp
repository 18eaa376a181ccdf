// The system libcrypto's secp256k1 and P-256 point addition and doubling and its EC_POINT_mul on
// a named curve, as oracles for the curve arithmetic's tests. This file includes only
// libcrypto's headers, never the library's: the two meet only through the plain functions
// below, on hexadecimal values.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>

#include <string>

namespace tessil_test::libcrypto {

namespace {

std::string lower_hex(const BIGNUM* bn) {
  char* text = BN_bn2hex(bn);
  std::string out(text);
  OPENSSL_free(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  out.erase(0, std::min(out.find_first_not_of('0'), out.size() - 1));
  return out;
}

// "x,y" or "inf"; the operation is dbl when the second point is empty.
std::string run(int nid, const std::string& ax, const std::string& ay, const std::string& bx,
                const std::string& by) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(nid);
  BN_CTX* ctx = BN_CTX_new();
  EC_POINT* a = EC_POINT_new(group);
  EC_POINT* b = EC_POINT_new(group);
  EC_POINT* r = EC_POINT_new(group);
  BIGNUM *x = nullptr, *y = nullptr;
  std::string out = "error";
  auto set = [&](EC_POINT* p, const std::string& hx, const std::string& hy) {
    return BN_hex2bn(&x, hx.c_str()) && BN_hex2bn(&y, hy.c_str()) &&
           EC_POINT_set_affine_coordinates(group, p, x, y, ctx);
  };
  const bool ok = set(a, ax, ay) &&
                  (bx.empty() ? EC_POINT_dbl(group, r, a, ctx)
                              : set(b, bx, by) && EC_POINT_add(group, r, a, b, ctx));
  if (ok) {
    if (EC_POINT_is_at_infinity(group, r)) {
      out = "inf";
    } else if (EC_POINT_get_affine_coordinates(group, r, x, y, ctx)) {
      out = lower_hex(x) + "," + lower_hex(y);
    }
  }
  BN_free(x);
  BN_free(y);
  EC_POINT_free(r);
  EC_POINT_free(b);
  EC_POINT_free(a);
  BN_CTX_free(ctx);
  EC_GROUP_free(group);
  return out;
}

}  // namespace

std::string secp256k1_add(const std::string& ax, const std::string& ay, const std::string& bx,
                          const std::string& by) {
  return run(NID_secp256k1, ax, ay, bx, by);
}

std::string secp256k1_dbl(const std::string& ax, const std::string& ay) {
  return run(NID_secp256k1, ax, ay, "", "");
}

std::string p256_add(const std::string& ax, const std::string& ay, const std::string& bx,
                     const std::string& by) {
  return run(NID_X9_62_prime256v1, ax, ay, bx, by);
}

std::string p256_dbl(const std::string& ax, const std::string& ay) {
  return run(NID_X9_62_prime256v1, ax, ay, "", "");
}

// g_scalar G + p_scalar P on the curve of that short name ("secp384r1", ...); an empty g_scalar
// or px leaves that term out. "x,y" in lower-case hexadecimal, "inf" or "error".
std::string ec_mul(const std::string& curve, const std::string& g_scalar, const std::string& px,
                   const std::string& py, const std::string& p_scalar) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(OBJ_sn2nid(curve.c_str()));
  BN_CTX* ctx = BN_CTX_new();
  EC_POINT* p = EC_POINT_new(group);
  EC_POINT* r = EC_POINT_new(group);
  BIGNUM *g = nullptr, *k = nullptr, *x = nullptr, *y = nullptr;
  std::string out = "error";
  const bool with_g = !g_scalar.empty(), with_p = !px.empty();
  const bool ok = group != nullptr && (!with_g || BN_hex2bn(&g, g_scalar.c_str())) &&
                  (!with_p || (BN_hex2bn(&x, px.c_str()) && BN_hex2bn(&y, py.c_str()) &&
                               BN_hex2bn(&k, p_scalar.c_str()) &&
                               EC_POINT_set_affine_coordinates(group, p, x, y, ctx))) &&
                  EC_POINT_mul(group, r, g, with_p ? p : nullptr, k, ctx);
  if (ok) {
    if (EC_POINT_is_at_infinity(group, r)) {
      out = "inf";
    } else if (x != nullptr || (x = BN_new()) != nullptr) {
      if (y == nullptr) y = BN_new();
      if (EC_POINT_get_affine_coordinates(group, r, x, y, ctx)) {
        out = lower_hex(x) + "," + lower_hex(y);
      }
    }
  }
  BN_free(g);
  BN_free(k);
  BN_free(x);
  BN_free(y);
  EC_POINT_free(r);
  EC_POINT_free(p);
  BN_CTX_free(ctx);
  EC_GROUP_free(group);
  return out;
}

}  // namespace tessil_test::libcrypto
