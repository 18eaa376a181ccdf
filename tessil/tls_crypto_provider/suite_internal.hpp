#pragma once
// What the library-facing files of the suite operations share: the wrapper descriptors of the
// suite's hashes and AEADs, and the guard that turns the wrapper's internal faults (and a
// failed allocation) into a `Fault`, so that no exception reaches the provider's callbacks.

#include <exception>
#include <new>

#include "tessil_wrapper/aead.hpp"
#include "tessil_wrapper/digest.hpp"
#include "tessil_wrapper/error.hpp"
#include "tessil_wrapper/hkdf.hpp"
#include "tls_crypto_provider/suite.hpp"

namespace tls_crypto_provider::suite::detail {

const tessil_wrapper::digest::Algorithm& digest_of(Hash hash);
tessil_wrapper::hkdf::Algorithm hkdf_of(Hash hash);
const tessil_wrapper::aead::Algorithm& aead_of(Aead aead);

inline tessil_wrapper::aead::Nonce wrapper_nonce(const Nonce& nonce) {
  return tessil_wrapper::aead::Nonce::assume_unique_for_key(nonce);
}

template <class F>
auto guarded(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const tessil_wrapper::InternalFault& e) {
    return fault(Reason::InternalFault, e.what());
  } catch (const std::bad_alloc&) {
    return fault(Reason::InternalFault, "out of memory");
  } catch (const std::exception& e) {
    return fault(Reason::InternalFault, e.what());
  }
}

}  // namespace tls_crypto_provider::suite::detail
