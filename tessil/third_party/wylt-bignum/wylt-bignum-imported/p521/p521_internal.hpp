#pragma once
// The P-521 point addition of the scalar multiplications, compiled as a function of its own in
// each form for the tests.

#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

void p521_jadd(uint64_t p3[27], const uint64_t p1[27], const uint64_t p2[27]);
void p521_jadd_alt(uint64_t p3[27], const uint64_t p1[27], const uint64_t p2[27]);

TESSIL_END_NAMESPACE
