// Round-3 Kyber768 (k = 3) from the shared reference code.

#include "tessil/crypto/kyber/pqref_kyber_ref_common/kyber_ref_entry.hpp"

TESSIL_BEGIN_NAMESPACE

PQREF_KYBER_DEFINE(768, 3)

TESSIL_END_NAMESPACE
