#pragma once
// The provider interfaces, their result futures, shared handles and errors, under one name:
//   nxr_credential_types::provider::ProvideCredentials, SharedCredentialsProvider, ...

#include "nxr_credential_types/provider/credentials.hpp"
#include "nxr_credential_types/provider/error.hpp"
#include "nxr_credential_types/provider/future.hpp"
#include "nxr_credential_types/provider/token.hpp"

namespace nxr_credential_types::provider {

using credentials::ProvideCredentials;
using credentials::SharedCredentialsProvider;
using credentials::StaticCredentialsProvider;
using error::CredentialsError;
using error::TokenError;
using token::ProvideToken;
using token::SharedTokenProvider;

}  // namespace nxr_credential_types::provider
