#pragma once
// The inside of the EC key encodings.

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/bn/bn.hpp"

TESSIL_BEGIN_NAMESPACE

// 1 when the big-endian bytes (leading zeros allowed, empty for 0) hold the number's value.
// Leaves the error queue as it was.
int integers_equal(const CBS* bytes, const BIGNUM* bn);

TESSIL_END_NAMESPACE
