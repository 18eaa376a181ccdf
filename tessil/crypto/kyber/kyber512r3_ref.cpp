// Round-3 Kyber512 (k = 2) from the shared reference code.

#include "tessil/crypto/kyber/pqref_kyber_ref_common/kyber_ref_entry.hpp"

TESSIL_BEGIN_NAMESPACE

PQREF_KYBER_DEFINE(512, 2)

TESSIL_END_NAMESPACE
