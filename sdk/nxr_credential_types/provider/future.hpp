#pragma once
// The result futures of the providers: either the answer, given at once (no task, no
// allocation), or a computation to await. The answer is handed out once; asking a second time
// is a broken invariant ("cannot be called twice").
//
//   ProvideCredentials ready = std::expected<Credentials, CredentialsError>(creds);
//   ProvideCredentials later = load();   // a base::awaitable of the same result
//   auto result = co_await std::move(later).get();

#include <expected>

#include "base/maybe_ready.hpp"
#include "nxr_credential_types/credentials_impl.hpp"
#include "nxr_credential_types/provider/error.hpp"
#include "nxr_trelk_runtime_api/client/identity/http.hpp"

namespace nxr_credential_types::provider::future {

using CredentialsResult = std::expected<credentials_impl::Credentials, error::CredentialsError>;
using TokenResult = std::expected<nxr_trelk_runtime_api::client::identity::http::Token, error::TokenError>;

using ProvideCredentials = ::base::MaybeReady<CredentialsResult>;
using ProvideToken = ::base::MaybeReady<TokenResult>;

}  // namespace nxr_credential_types::provider::future
