#pragma once
// The round-3 Kyber KEM records (Kyber512, Kyber768, Kyber1024), reached through the KEM lookup.

#include "tessil/crypto/core/kem/kem.hpp"

TESSIL_BEGIN_NAMESPACE

const KEM* get_legacy_kem_kyber512_r3();
const KEM* get_legacy_kem_kyber768_r3();
const KEM* get_legacy_kem_kyber1024_r3();

TESSIL_END_NAMESPACE
