// z = x^-1 mod p_521 by divsteps; one form, portable.
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/divstep.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

TESSIL_BEGIN_NAMESPACE

void bignum_inv_p521(uint64_t z[9], const uint64_t x[9]) { divstep::invert<divstep::P521Inverse>(z, x); }

TESSIL_END_NAMESPACE
