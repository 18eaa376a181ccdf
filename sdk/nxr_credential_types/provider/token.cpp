/*
 * Passes a wrapped provider's tokens on, either as they are or as identities for the request
 * runtime. Both ways ask the provider once per call and store no answer here; the shared helpers
 * decide whether the answer is ready or must be awaited.
 */
#include "nxr_credential_types/provider/token.hpp"

#include "nxr_credential_types/provider/shared_handle.hpp"

namespace nxr_credential_types::provider::token {

namespace identity = nxr_trelk_runtime_api::client::identity;

namespace {
// The token as the data, expiring with it.
shared_handle::IdentityResult to_identity(Result result) {
  if (!result) return std::unexpected(::base::BoxError(std::move(result).error()));
  // The expiry is read first, because the next line moves the token out.
  const auto expiry = result->expiration();
  return identity::Identity(std::move(*result), expiry);
}
}  // namespace

SharedTokenProvider::SharedTokenProvider(std::shared_ptr<const ProvideToken> provider)
    : provider_(std::move(provider)), partition_(IdentityCachePartition::next()) {}

void SharedTokenProvider::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_tuple("SharedTokenProvider").field(*provider_).field(partition_).finish();
}

future::ProvideToken SharedTokenProvider::provide_token() const {
  return shared_handle::forward(provider_, provider_->provide_token());
}

identity::IdentityFuture SharedTokenProvider::resolve_identity() const {
  return shared_handle::resolve(provider_, provider_->provide_token(), &to_identity);
}

identity::SharedIdentityResolver SharedTokenProvider::identity_resolver() const {
  // The resolver holds a copy of this handle, so both report the same partition and share the
  // provider.
  return identity::SharedIdentityResolver(shared_handle::HandleResolver<SharedTokenProvider>(*this));
}

}  // namespace nxr_credential_types::provider::token
