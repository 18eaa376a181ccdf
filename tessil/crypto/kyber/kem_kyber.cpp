// STAND-IN for the round-3 Kyber KEMs. Their records, method tables and reference arithmetic
// are not part of the library yet, so the three getters give null and the KEM lookup names no
// record for 972 to 974. The real code replaces this file.

#include "tessil/crypto/kyber/kem_kyber.hpp"

TESSIL_BEGIN_NAMESPACE

const KEM* get_legacy_kem_kyber512_r3() { return nullptr; }
const KEM* get_legacy_kem_kyber768_r3() { return nullptr; }
const KEM* get_legacy_kem_kyber1024_r3() { return nullptr; }

TESSIL_END_NAMESPACE
