// STAND-IN for the HMAC key methods of the key-object component (tessil core/evp): until they
// exist no key context can carry HMAC data, so an HMAC signing context cannot be set up and its
// initialisation fails.

#include "tessil/crypto/core/digest/internal.hpp"

TESSIL_BEGIN_NAMESPACE

int evp_md_ctx_hmac_init(EVP_MD_CTX*) { return 0; }

TESSIL_END_NAMESPACE
