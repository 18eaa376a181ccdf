// SHA-1 and SHA-256 block routines for processors with SSSE3.
#define TESSIL_SHA_TARGET "ssse3"
#define TESSIL_SHA_SUFFIX ssse3
#define TESSIL_SHA_CLEAN_UPPER() ((void)0)
#include "tessil/crypto/core/sha/sha_vec128.inc"
