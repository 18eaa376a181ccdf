#include "nxr_credential_types/provider/credentials.hpp"

#include "nxr_credential_types/provider/shared_handle.hpp"

namespace nxr_credential_types::provider::credentials {

namespace identity = nxr_trelk_runtime_api::client::identity;

namespace {
shared_handle::IdentityResult to_identity(Result result) {
  if (!result) return std::unexpected(::base::BoxError(std::move(result).error()));
  return std::move(*result).into_identity();
}
}  // namespace

SharedCredentialsProvider::SharedCredentialsProvider(std::shared_ptr<const ProvideCredentials> provider)
    : provider_(std::move(provider)), partition_(IdentityCachePartition::next()) {}

void SharedCredentialsProvider::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_tuple("SharedCredentialsProvider").field(*provider_).field(partition_).finish();
}

future::ProvideCredentials SharedCredentialsProvider::provide_credentials() const {
  return shared_handle::forward(provider_, provider_->provide_credentials());
}

identity::IdentityFuture SharedCredentialsProvider::resolve_identity() const {
  return shared_handle::resolve(provider_, provider_->provide_credentials(), &to_identity);
}

identity::SharedIdentityResolver SharedCredentialsProvider::identity_resolver() const {
  return identity::SharedIdentityResolver(shared_handle::HandleResolver<SharedCredentialsProvider>(*this));
}

}  // namespace nxr_credential_types::provider::credentials
