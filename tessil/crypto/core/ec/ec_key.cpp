// Elliptic-curve keys: life cycle, setters and getters, the plain and the strict key checks, and
// key generation on the constant-time base-point multiplication.
#include "tessil/crypto/core/ec/ec_key.hpp"

#include <cstring>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/engine/engine.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/method_table.hpp"

// Creates, fills, checks and frees elliptic-curve key objects. A key starts with a method table
// and no group; the group has to be set before a scalar or point can be stored or generated,
// because both are built for that group. The private scalar lives in a wrapper that also presents
// it as a BIGNUM, so the getter hands out a view and not a copy. The private-key setter and the
// generator finish the new value before they release the old one. Strict generation runs
// generation, the plain check and the strict check in turn, and clears the pair when one of them
// fails.
TESSIL_BEGIN_NAMESPACE

namespace {

CRYPTO_EX_DATA_CLASS g_ec_ex_data_class = CRYPTO_EX_DATA_CLASS_INIT;

// A zeroed scalar with its number view over the scalar's words (the view owns nothing).
EC_WRAPPED_SCALAR* wrapped_scalar_new(const EC_GROUP* group) {
  auto* wrapped = static_cast<EC_WRAPPED_SCALAR*>(TESSIL_zalloc(sizeof(EC_WRAPPED_SCALAR)));
  if (wrapped == nullptr) {
    return nullptr;
  }
  // The view points into the same allocation, so a BIGNUM obtained through EC_KEY_get0_private_key
  // dangles once the private scalar is replaced or the key is freed.
  wrapped->bignum.d = wrapped->scalar.words;
  // The width is the word count of the order and not that of the value, so a small scalar such as
  // 1 keeps its leading zero words in the view.
  wrapped->bignum.width = group->order.N.width;
  wrapped->bignum.dmax = group->order.N.width;
  wrapped->bignum.flags = BN_FLG_STATIC_DATA;
  return wrapped;
}

// TESSIL_free wipes the scalar.
void wrapped_scalar_free(EC_WRAPPED_SCALAR* scalar) { TESSIL_free(scalar); }

}  // namespace

TESSIL_DEFINE_METHOD_FUNCTION(EC_KEY_METHOD, EC_KEY_Tessil) {
  // Zero makes every callback a null pointer, which is why the code here tests init and finish
  // before calling them.
  std::memset(out, 0, sizeof(*out));
}

const EC_KEY_METHOD* EC_KEY_get_default_method() { return EC_KEY_Tessil(); }

EC_KEY* EC_KEY_new() { return EC_KEY_new_method(nullptr); }

EC_KEY* EC_KEY_new_method(const ENGINE* engine) {
  auto* key = static_cast<EC_KEY*>(TESSIL_zalloc(sizeof(EC_KEY)));
  if (key == nullptr) {
    return nullptr;
  }
  // The key stores only the pointer, and EC_KEY_free still reads the table, so a method supplied
  // by an engine must outlive every key made with it.
  key->eckey_method = engine != nullptr ? ENGINE_get_EC(engine) : nullptr;
  if (key->eckey_method == nullptr) {
    key->eckey_method = EC_KEY_get_default_method();
  }
  key->conv_form = POINT_CONVERSION_UNCOMPRESSED;
  key->references = 1;
  key->group_decoded_from_explicit_params = 0;
  CRYPTO_new_ex_data(&key->ex_data);
  // init runs last, so it sees the default form, one reference and ready ex_data. When it refuses,
  // finish is not called and only the ex_data and the key itself are released, so init has to undo
  // its own work before it returns 0.
  if (key->eckey_method->init != nullptr && !key->eckey_method->init(key)) {
    CRYPTO_free_ex_data(&g_ec_ex_data_class, key, &key->ex_data);
    TESSIL_free(key);
    return nullptr;
  }
  return key;
}

void EC_KEY_free(EC_KEY* key) {
  // With two references the first call takes the count to 1 and returns here; only the call that
  // reaches zero goes on to tear the key down.
  if (key == nullptr || !CRYPTO_refcount_dec_and_test_zero(&key->references)) {
    return;
  }
  if (key->eckey_method->finish != nullptr) {
    key->eckey_method->finish(key);
  }
  CRYPTO_free_ex_data(&g_ec_ex_data_class, key, &key->ex_data);
  EC_GROUP_free(key->group);
  EC_POINT_free(key->pub_key);
  wrapped_scalar_free(key->priv_key);
  TESSIL_free(key);
}

int EC_KEY_up_ref(EC_KEY* key) {
  CRYPTO_refcount_inc(&key->references);
  return 1;
}

int EC_KEY_is_opaque(const EC_KEY* key) {
  return key->eckey_method != nullptr && (key->eckey_method->flags & ECDSA_FLAG_OPAQUE);
}

const EC_GROUP* EC_KEY_get0_group(const EC_KEY* key) { return key->group; }

int EC_KEY_set_group(EC_KEY* key, const EC_GROUP* group) {
  if (key->group != nullptr) {
    // The group is set once; the same one again is no change.
    if (EC_GROUP_cmp(key->group, group, nullptr) != 0) {
      TESSIL_PUT_ERROR(EC, EC_R_GROUP_MISMATCH);
      return 0;
    }
    return 1;
  }
  // No point or scalar exists yet, since those need a group.
  TESSIL_CHECK(key->priv_key == nullptr && key->pub_key == nullptr);
  key->group = EC_GROUP_dup(group);
  return key->group != nullptr;
}

const BIGNUM* EC_KEY_get0_private_key(const EC_KEY* key) {
  return key->priv_key != nullptr ? &key->priv_key->bignum : nullptr;
}

int EC_KEY_set_private_key(EC_KEY* key, const BIGNUM* priv) {
  if (key->group == nullptr) {
    TESSIL_PUT_ERROR(EC, EC_R_MISSING_PARAMETERS);
    return 0;
  }
  EC_WRAPPED_SCALAR* scalar = wrapped_scalar_new(key->group);
  if (scalar == nullptr) {
    return 0;
  }
  // The conversion refuses n and above but lets 0 through, so zero needs its own test to keep the
  // scalar in [1, n - 1].
  if (!ec_bignum_to_scalar(key->group, &scalar->scalar, priv) ||
      ec_scalar_is_zero(key->group, &scalar->scalar)) {
    TESSIL_PUT_ERROR(EC, EC_R_INVALID_PRIVATE_KEY);
    wrapped_scalar_free(scalar);
    return 0;
  }
  // The old scalar goes only after the new one has passed, so a refused number changes nothing,
  // and priv may even be the view of the scalar being replaced.
  wrapped_scalar_free(key->priv_key);
  key->priv_key = scalar;
  return 1;
}

const EC_POINT* EC_KEY_get0_public_key(const EC_KEY* key) { return key->pub_key; }

int EC_KEY_set_public_key(EC_KEY* key, const EC_POINT* pub) {
  if (key->group == nullptr) {
    TESSIL_PUT_ERROR(EC, EC_R_MISSING_PARAMETERS);
    return 0;
  }
  // A null point has no group to compare, so it skips this test and reaches the duplication below,
  // which yields null.
  if (pub != nullptr && EC_GROUP_cmp(key->group, pub->group, nullptr) != 0) {
    TESSIL_PUT_ERROR(EC, EC_R_GROUP_MISMATCH);
    return 0;
  }
  EC_POINT_free(key->pub_key);
  key->pub_key = EC_POINT_dup(pub, key->group);
  return key->pub_key != nullptr;
}

unsigned int EC_KEY_get_enc_flags(const EC_KEY* key) { return key->enc_flag; }

int EC_KEY_check_key(const EC_KEY* key) {
  if (key == nullptr || key->group == nullptr || key->pub_key == nullptr) {
    TESSIL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const EC_GROUP* group = key->group;
  // Infinity needs its own refusal, because EC_POINT_is_on_curve accepts it.
  if (EC_POINT_is_at_infinity(group, key->pub_key)) {
    TESSIL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  if (!EC_POINT_is_on_curve(group, key->pub_key, nullptr)) {
    TESSIL_PUT_ERROR(EC, EC_R_POINT_IS_NOT_ON_CURVE);
    return 0;
  }
  if (key->priv_key != nullptr) {
    // The public point must be the private scalar's multiple of G.
    EC_JACOBIAN point;
    if (!ec_point_mul_scalar_base(group, &point, &key->priv_key->scalar)) {
      TESSIL_PUT_ERROR(EC, ERR_R_EC_LIB);
      return 0;
    }
    const int equal = ec_GFp_simple_points_equal(group, &point, &key->pub_key->raw);
    // These coordinates were computed from the private scalar, so they are wiped on the equal and
    // the unequal path alike.
    TESSIL_cleanse(&point, sizeof(point));
    if (!equal) {
      TESSIL_PUT_ERROR(EC, EC_R_INVALID_PRIVATE_KEY);
      return 0;
    }
  }
  return 1;
}

int EC_KEY_check_fips(const EC_KEY* key) {
  if (EC_KEY_is_opaque(key)) {
    TESSIL_PUT_ERROR(EC, EC_R_PUBLIC_KEY_VALIDATION_FAILED);
    return 0;
  }
  if (!EC_KEY_check_key(key)) {
    return 0;
  }
  const EC_GROUP* group = key->group;
  const EC_JACOBIAN& pub = key->pub_key->raw;
  // Z is compared with the field's own representation of one. A point with another Z skips the
  // range test and rests on EC_KEY_check_key alone.
  if (ec_felem_equal(group, ec_felem_one(group), &pub.Z)) {
    // An affine point: its coordinates as integers must be field elements.
    if (group->meth->felem_to_bytes == nullptr) {
      TESSIL_PUT_ERROR(EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
      return 0;
    }
    BIGNUM* x = BN_new();
    BIGNUM* y = BN_new();
    // The chain stops at the first failure, so a failed allocation or conversion is also reported
    // as EC_R_BIGNUM_OUT_OF_RANGE.
    const bool in_range = x != nullptr && y != nullptr && ec_felem_to_bignum(group, x, &pub.X) &&
                          ec_felem_to_bignum(group, y, &pub.Y) && !BN_is_negative(x) &&
                          !BN_is_negative(y) && BN_cmp(x, &group->field.N) < 0 &&
                          BN_cmp(y, &group->field.N) < 0;
    BN_free(x);
    BN_free(y);
    if (!in_range) {
      TESSIL_PUT_ERROR(EC, EC_R_BIGNUM_OUT_OF_RANGE);
      return 0;
    }
  }
  return 1;
}

int EC_KEY_generate_key(EC_KEY* key) {
  if (key == nullptr || key->group == nullptr) {
    TESSIL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const EC_GROUP* group = key->group;
  if (EC_GROUP_order_bits(group) < 160) {
    TESSIL_PUT_ERROR(EC, EC_R_INVALID_GROUP_ORDER);
    return 0;
  }
  static const uint8_t kDefaultAdditionalData[32] = {0};
  EC_WRAPPED_SCALAR* priv = wrapped_scalar_new(group);
  EC_POINT* pub = EC_POINT_new(group);
  // The order matters: both allocations are tested first, then the scalar is drawn, then it is
  // multiplied by G. Either pointer may be null on the failure path, which both free functions
  // accept.
  if (priv == nullptr || pub == nullptr ||
      !ec_random_nonzero_scalar(group, &priv->scalar, kDefaultAdditionalData) ||
      !ec_point_mul_scalar_base(group, &pub->raw, &priv->scalar)) {
    EC_POINT_free(pub);
    wrapped_scalar_free(priv);
    return 0;
  }
  // Nothing below can fail, so scalar and point change together and the key does not end up with
  // halves of two different pairs.
  wrapped_scalar_free(key->priv_key);
  key->priv_key = priv;
  EC_POINT_free(key->pub_key);
  key->pub_key = pub;
  return 1;
}

int EC_KEY_generate_key_fips(EC_KEY* key) {
  if (EC_KEY_generate_key(key) && EC_KEY_check_fips(key)) {
    return 1;
  }
  // A null key also arrives here, hence the test. An earlier pair is dropped too, even when
  // generation itself failed and had left it in place.
  if (key != nullptr) {
    EC_POINT_free(key->pub_key);
    key->pub_key = nullptr;
    wrapped_scalar_free(key->priv_key);
    key->priv_key = nullptr;
  }
  return 0;
}

TESSIL_END_NAMESPACE
