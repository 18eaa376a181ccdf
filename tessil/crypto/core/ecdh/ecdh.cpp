// ECDH on the constant-time variable-point multiplication, after validating the peer point as
// a public key of the own key's group.
#include "tessil/crypto/core/ecdh/ecdh.hpp"

#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

int ECDH_compute_shared_secret(uint8_t* out, size_t* out_len, const EC_POINT* pub_key,
                               const EC_KEY* priv_key) {
  if (priv_key->priv_key == nullptr) {
    TESSIL_PUT_ERROR(ECDH, ECDH_R_NO_PRIVATE_VALUE);
    return 0;
  }
  const EC_GROUP* group = EC_KEY_get0_group(priv_key);
  if (EC_GROUP_cmp(group, pub_key->group, nullptr) != 0) {
    TESSIL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }

  // The peer point must pass the same checks as a public key of our own.
  EC_KEY* peer = EC_KEY_new();
  if (peer == nullptr) {
    return 0;
  }
  int ret = 0;
  EC_JACOBIAN shared;
  if (!EC_KEY_set_group(peer, group) || !EC_KEY_set_public_key(peer, pub_key) ||
      !EC_KEY_check_fips(peer)) {
    TESSIL_PUT_ERROR(EC, EC_R_PUBLIC_KEY_VALIDATION_FAILED);
  } else if (!ec_point_mul_scalar(group, &shared, &pub_key->raw, &priv_key->priv_key->scalar) ||
             !ec_get_x_coordinate_as_bytes(group, out, out_len, *out_len, &shared)) {
    TESSIL_PUT_ERROR(ECDH, ECDH_R_POINT_ARITHMETIC_FAILURE);
  } else {
    ret = 1;
  }
  TESSIL_cleanse(&shared, sizeof(shared));
  EC_KEY_free(peer);
  return ret;
}

TESSIL_END_NAMESPACE
