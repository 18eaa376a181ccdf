// SEC 1 octet encodings of points: the lone zero byte for infinity, compressed (0x02/0x03 and
// x), uncompressed (0x04, x and y) and hybrid (0x06/0x07, x and y), and decompression through a
// modular square root. Encodings are public, so decompression may run in variable time.
#include <cstring>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

// Converts points to octets and back. Writing starts in EC_POINT_point2oct, which handles infinity
// and length queries itself, makes other points affine and hands them to ec_point_to_bytes;
// EC_POINT_point2cbb runs it twice, first for the length and then for the bytes. Reading branches
// on the first octet: full encodings supply both coordinates to affine_from_xy, while compressed
// ones go to EC_POINT_set_compressed_coordinates_GFp, which solves the curve equation for y.
// Length functions and writers return 0 on failure, since even infinity takes one byte.
TESSIL_BEGIN_NAMESPACE

namespace {

size_t field_bytes(const EC_GROUP* group) { return BN_num_bytes(&group->field.N); }

// x and y, `len` bytes each, as a point on the curve (else out holds the safe coordinates).
int affine_from_xy(const EC_GROUP* group, EC_AFFINE* out, const uint8_t* in, size_t len) {
  EC_FELEM x, y;
  return ec_felem_from_bytes(group, &x, in, len) &&
         ec_felem_from_bytes(group, &y, in + len, len) &&
         ec_point_set_affine_coordinates(group, out, &x, &y);
}

// A pool for one call: the caller's, or one made and freed here.
class ScratchPool {
 public:
  // Opens a frame on either pool, so numbers taken from a caller's pool go back to it when this
  // object dies. If allocation fails, get() returns null and callers must test it before use.
  explicit ScratchPool(BN_CTX* given) : owned_(given == nullptr ? BN_CTX_new() : nullptr) {
    ctx_ = given != nullptr ? given : owned_;
    if (ctx_ != nullptr) {
      BN_CTX_start(ctx_);
    }
  }
  ~ScratchPool() {
    if (ctx_ != nullptr) {
      BN_CTX_end(ctx_);
    }
    // owned_ is null when the caller supplied the pool, and freeing null does nothing, so the
    // caller's pool survives.
    BN_CTX_free(owned_);
  }
  // A copy would end the same frame and free the same pool twice.
  ScratchPool(const ScratchPool&) = delete;
  ScratchPool& operator=(const ScratchPool&) = delete;
  BN_CTX* get() const { return ctx_; }

 private:
  BN_CTX* owned_;
  BN_CTX* ctx_;
};

}  // namespace

// With a 28-byte field, compressed takes 29 bytes and the other two forms 57.
size_t ec_point_byte_len(const EC_GROUP* group, point_conversion_form_t form) {
  const size_t len = field_bytes(group);
  switch (form) {
    case POINT_CONVERSION_COMPRESSED:
      return 1 + len;
    case POINT_CONVERSION_UNCOMPRESSED:
    case POINT_CONVERSION_HYBRID:
      return 1 + 2 * len;
  }
  TESSIL_PUT_ERROR(EC, EC_R_INVALID_FORM);
  return 0;
}

size_t ec_point_to_bytes(const EC_GROUP* group, const EC_AFFINE* point,
                         point_conversion_form_t form, uint8_t* buf, size_t max_out) {
  const size_t out_len = ec_point_byte_len(group, form);
  if (out_len == 0) {
    return 0;
  }
  if (max_out < out_len) {
    TESSIL_PUT_ERROR(EC, EC_R_BUFFER_TOO_SMALL);
    return 0;
  }
  size_t len;
  ec_felem_to_bytes(group, buf + 1, &len, &point->X);
  TESSIL_CHECK(len == field_bytes(group));
  if (form == POINT_CONVERSION_UNCOMPRESSED) {
    ec_felem_to_bytes(group, buf + 1 + len, &len, &point->Y);
    buf[0] = static_cast<uint8_t>(form);
  } else {
    // Compressed output has no room for y in buf, so y is serialized here just to read its parity.
    uint8_t y[EC_MAX_BYTES];
    ec_felem_to_bytes(group, y, &len, &point->Y);
    // The last big-endian byte holds the parity: an odd y turns 0x02 into 0x03 and 0x06 into 0x07.
    buf[0] = static_cast<uint8_t>(form + (y[len - 1] & 1));
    if (form == POINT_CONVERSION_HYBRID) {
      std::memcpy(buf + 1 + len, y, len);
    }
  }
  return out_len;
}

int ec_point_from_uncompressed(const EC_GROUP* group, EC_AFFINE* out, const uint8_t* in,
                               size_t len) {
  const size_t field_len = field_bytes(group);
  // The length test comes first, so in[0] is not read from empty input. Comparing the whole octet
  // also rejects 0x05, which the caller's masking reduces to 0x04.
  if (len != 1 + 2 * field_len || in[0] != POINT_CONVERSION_UNCOMPRESSED) {
    TESSIL_PUT_ERROR(EC, EC_R_INVALID_ENCODING);
    return 0;
  }
  return affine_from_xy(group, out, in + 1, field_len);
}

size_t EC_POINT_point2oct(const EC_GROUP* group, const EC_POINT* point,
                          point_conversion_form_t form, uint8_t* buf, size_t max_out,
                          BN_CTX* /*ctx*/) {
  if (!ec_point_check_group(group, point)) {
    return 0;
  }
  // Infinity has no affine coordinates, so it must be dealt with before the conversion below.
  if (ec_GFp_simple_is_at_infinity(group, &point->raw)) {
    // The form does not matter for infinity.
    if (buf != nullptr) {
      if (max_out < 1) {
        TESSIL_PUT_ERROR(EC, EC_R_BUFFER_TOO_SMALL);
        return 0;
      }
      buf[0] = 0;
    }
    return 1;
  }
  // A length query ends here, sparing the conversion to affine.
  if (buf == nullptr) {
    return ec_point_byte_len(group, form);
  }
  EC_AFFINE affine;
  if (!ec_jacobian_to_affine(group, &affine, &point->raw)) {
    return 0;
  }
  return ec_point_to_bytes(group, &affine, form, buf, max_out);
}

int EC_POINT_point2cbb(cbb_st* out, const EC_GROUP* group, const EC_POINT* point,
                       point_conversion_form_t form, BN_CTX* ctx) {
  const size_t len = EC_POINT_point2oct(group, point, form, nullptr, 0, ctx);
  if (len == 0) {
    return 0;
  }
  uint8_t* p;
  return CBB_add_space(out, &p, len) && EC_POINT_point2oct(group, point, form, p, len, ctx) == len;
}

int ec_GFp_simple_oct2point(const EC_GROUP* group, EC_POINT* point, const uint8_t* buf,
                            size_t len, BN_CTX* ctx) {
  if (len == 0) {
    TESSIL_PUT_ERROR(EC, EC_R_BUFFER_TOO_SMALL);
    return 0;
  }
  const int y_bit = buf[0] & 1;
  const uint8_t form = static_cast<uint8_t>(buf[0] & ~1u);
  const size_t field_len = field_bytes(group);

  // Tests the whole octet, not form: 0x01 also masks to form 0, but falls through to the
  // compressed check and is rejected there.
  if (buf[0] == 0) {
    if (len != 1) {
      TESSIL_PUT_ERROR(EC, EC_R_INVALID_ENCODING);
      return 0;
    }
    ec_GFp_simple_point_set_to_infinity(group, &point->raw);
    return 1;
  }

  if (form == POINT_CONVERSION_UNCOMPRESSED || form == POINT_CONVERSION_HYBRID) {
    EC_AFFINE affine;
    int ok;
    if (form == POINT_CONVERSION_UNCOMPRESSED) {
      ok = ec_point_from_uncompressed(group, &affine, buf, len);
    } else if (len != 1 + 2 * field_len || y_bit != (buf[len - 1] & 1)) {
      // A hybrid encoding carries y's parity twice; the two must agree.
      TESSIL_PUT_ERROR(EC, EC_R_INVALID_ENCODING);
      ok = 0;
    } else {
      ok = affine_from_xy(group, &affine, buf + 1, field_len);
    }
    if (!ok) {
      // Overwrites the point on failure, so a caller that ignores the result does not go on with
      // rejected coordinates.
      ec_set_to_safe_point(group, &point->raw);
      return 0;
    }
    ec_affine_to_jacobian(group, &point->raw, &affine);
    return 1;
  }

  if (form != POINT_CONVERSION_COMPRESSED || len != 1 + field_len) {
    TESSIL_PUT_ERROR(EC, EC_R_INVALID_ENCODING);
    return 0;
  }
  ScratchPool pool(ctx);
  if (pool.get() == nullptr) {
    return 0;
  }
  BIGNUM* x = BN_CTX_get(pool.get());
  if (x == nullptr || BN_bin2bn(buf + 1, field_len, x) == nullptr) {
    return 0;
  }
  // x + p would name the same field element as x, so unreduced values are refused to keep the
  // encoding unique.
  if (BN_ucmp(x, &group->field.N) >= 0) {
    TESSIL_PUT_ERROR(EC, EC_R_INVALID_ENCODING);
    return 0;
  }
  // The callee opens a nested frame on this pool, and x stays valid because the outer frame is
  // still open.
  return EC_POINT_set_compressed_coordinates_GFp(group, point, x, y_bit, pool.get());
}

int EC_POINT_oct2point(const EC_GROUP* group, EC_POINT* point, const uint8_t* buf, size_t len,
                       BN_CTX* ctx) {
  if (!ec_point_check_group(group, point)) {
    return 0;
  }
  return ec_GFp_simple_oct2point(group, point, buf, len, ctx);
}

int EC_POINT_set_compressed_coordinates_GFp(const EC_GROUP* group, EC_POINT* point,
                                            const BIGNUM* x, int y_bit, BN_CTX* ctx) {
  if (!ec_point_check_group(group, point)) {
    return 0;
  }
  const BIGNUM* p = &group->field.N;
  // This function can be called directly with any BIGNUM, so the range is checked here too; the
  // modular helpers below need x in [0, p).
  if (BN_is_negative(x) || BN_cmp(x, p) >= 0) {
    TESSIL_PUT_ERROR(EC, EC_R_INVALID_COMPRESSED_POINT);
    return 0;
  }
  ScratchPool pool(ctx);
  if (pool.get() == nullptr) {
    return 0;
  }
  BN_CTX* c = pool.get();
  BIGNUM* a = BN_CTX_get(c);
  BIGNUM* b = BN_CTX_get(c);
  BIGNUM* t = BN_CTX_get(c);
  BIGNUM* u = BN_CTX_get(c);
  BIGNUM* y = BN_CTX_get(c);
  // Once BN_CTX_get fails, later calls on that pool fail too, so testing the last result covers
  // all five.
  if (y == nullptr || !EC_GROUP_get_curve_GFp(group, nullptr, a, b, c)) {
    return 0;
  }
  // t = x^3 + a x + b
  if (!BN_mod_sqr(t, x, p, c) || !BN_mod_mul(t, t, x, p, c)) {
    return 0;
  }
  // For a = -3, subtracts u = 2x + x instead of multiplying by a.
  if (group->a_is_minus3) {
    if (!bn_mod_lshift1_consttime(u, x, p, c) || !bn_mod_add_consttime(u, u, x, p, c) ||
        !bn_mod_sub_consttime(t, t, u, p, c)) {
      return 0;
    }
  } else if (!BN_mod_mul(u, a, x, p, c) || !bn_mod_add_consttime(t, t, u, p, c)) {
    return 0;
  }
  if (!bn_mod_add_consttime(t, t, b, p, c)) {
    return 0;
  }

  // Whether a root exists is told by the Jacobi symbol, so a missing root is recognised without
  // looking at (or clearing) what the caller has queued.
  const int jacobi = bn_jacobi(t, p, c);
  // -1 means t is a non-residue, so no point has this x. 0 means t = 0 with the single root y = 0,
  // and values below -1 report a failed computation.
  if (jacobi == -1) {
    TESSIL_PUT_ERROR(EC, EC_R_INVALID_COMPRESSED_POINT);
    return 0;
  }
  if (jacobi < -1 || BN_mod_sqrt(y, t, p, c) == nullptr) {
    TESSIL_PUT_ERROR(EC, ERR_R_BN_LIB);
    return 0;
  }

  // The roots are y and p - y, and p is odd, so exactly one has the wanted parity. With p = 23, y
  // = 7 and y_bit = 0, the result is 16. Zero is its own negative, so y = 0 can only go with bit
  // 0.
  if (BN_is_odd(y) != y_bit) {
    if (BN_is_zero(y)) {
      TESSIL_PUT_ERROR(EC, EC_R_INVALID_COMPRESSION_BIT);
      return 0;
    }
    if (!BN_usub(y, p, y)) {
      return 0;
    }
  }
  // Also catches a y_bit other than 0 or 1, which neither root can match.
  if (BN_is_odd(y) != y_bit) {
    TESSIL_PUT_ERROR(EC, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return EC_POINT_set_affine_coordinates_GFp(group, point, x, y, c);
}

TESSIL_END_NAMESPACE
