// The system libcrypto's secp256k1 and P-256 point addition and doubling, as an oracle for the
// curve arithmetic's tests. This file includes only libcrypto's headers, never the library's: the
// two meet only through the plain functions below, on hexadecimal affine coordinates.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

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

}  // namespace tessil_test::libcrypto
