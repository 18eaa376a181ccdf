// z = 2^512·x^-1 mod p_256 (the Montgomery-form inverse) by divsteps; one form, portable.
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/divstep.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

TESSIL_BEGIN_NAMESPACE

void bignum_montinv_p256(uint64_t z[4], const uint64_t x[4]) { divstep::invert<divstep::P256Inverse>(z, x); }

TESSIL_END_NAMESPACE
