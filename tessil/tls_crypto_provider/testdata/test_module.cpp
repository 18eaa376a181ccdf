// The provider as a loadable module for the test peers (`openssl s_server -provider-path <dir>
// -provider tessil_tls_test_module -provider default`): beside the system's default provider it
// offers only the X25519MLKEM768 group, its key management and its KEM.

#include <openssl/core.h>

#include "tls_crypto_provider/provider.hpp"

extern "C" int OSSL_provider_init(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in, const OSSL_DISPATCH** out,
                                  void** provctx) {
  return tls_crypto_provider::module_provider_init(handle, in, out, provctx);
}
