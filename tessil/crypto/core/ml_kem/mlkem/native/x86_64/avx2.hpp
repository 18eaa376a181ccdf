#pragma once
// STAND-IN for the ML-KEM AVX2 back end. Its routines (transforms, reductions, base
// multiplication, 12-bit coding, the rejection sampler and the order permutation, all in the
// back end's own coefficient order) are not part of the library yet, so this header only says
// that they are absent: every dispatch hook declines and the portable code runs, on every
// processor. The back end replaces this file with the declarations of its routines and sets
// the flag.

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

inline constexpr bool MLK_HAVE_AVX2_BACKEND = false;

TESSIL_END_NAMESPACE
