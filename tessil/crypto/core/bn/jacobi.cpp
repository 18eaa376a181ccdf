// The Jacobi symbol (a/b) for an odd positive b, by the binary reciprocity algorithm (variable
// time: public values only).
#include <utility>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/err/err.hpp"

TESSIL_BEGIN_NAMESPACE

int bn_jacobi(const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  // (2/b) by b mod 8: 1 for 1 and 7, -1 for 3 and 5.
  static const int kTable[8] = {0, 1, 0, -1, 0, -1, 0, 1};

  if (!BN_is_odd(b)) {
    TESSIL_PUT_ERROR(BN, BN_R_CALLED_WITH_EVEN_MODULUS);
    return -2;
  }
  if (BN_is_negative(b)) {
    TESSIL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return -2;
  }

  int ret = -2;
  BN_CTX_start(ctx);
  BIGNUM* A = BN_CTX_get(ctx);
  BIGNUM* B = BN_CTX_get(ctx);
  if (B == nullptr || BN_copy(A, a) == nullptr || BN_copy(B, b) == nullptr) {
    goto end;
  }
  ret = 1;
  if (BN_is_zero(A)) {
    ret = BN_is_one(B) ? 1 : 0;
    goto end;
  }
  for (;;) {
    // A = 2^i A', with (2/B) once for every factor 2.
    const int i = BN_count_low_zero_bits(A);
    if (!BN_rshift(A, A, i)) {
      ret = -2;
      goto end;
    }
    if (i & 1) {
      ret *= kTable[B->width == 0 ? 0 : B->d[0] & 7];
    }
    // Reciprocity: the sign flips when both are 3 mod 4 (A's word complemented when negative).
    const BN_ULONG a0 = A->width == 0 ? 0 : A->d[0];
    const BN_ULONG b0 = B->width == 0 ? 0 : B->d[0];
    if (((A->neg ? ~a0 : a0) & b0 & 2) != 0) {
      ret = -ret;
    }
    if (!BN_nnmod(B, B, A, ctx)) {
      ret = -2;
      goto end;
    }
    A->neg = 0;
    if (BN_is_zero(B)) {
      break;
    }
    std::swap(A, B);
  }
  if (!BN_is_one(A)) {
    ret = 0;
  }

end:
  BN_CTX_end(ctx);
  return ret;
}

TESSIL_END_NAMESPACE
