// z = 2^768·x^-1 mod p_384 (the Montgomery-form inverse) by divsteps; one form, portable.
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/divstep.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

TESSIL_BEGIN_NAMESPACE

void bignum_montinv_p384(uint64_t z[6], const uint64_t x[6]) { divstep::invert<divstep::P384Inverse>(z, x); }

TESSIL_END_NAMESPACE
