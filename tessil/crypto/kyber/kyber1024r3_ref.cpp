// Round-3 Kyber1024 (k = 4) from the shared reference code.

#include "tessil/crypto/kyber/pqref_kyber_ref_common/kyber_ref_entry.hpp"

TESSIL_BEGIN_NAMESPACE

PQREF_KYBER_DEFINE(1024, 4)

TESSIL_END_NAMESPACE
