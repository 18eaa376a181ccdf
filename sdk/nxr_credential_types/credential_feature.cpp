#include "nxr_credential_types/credential_feature.hpp"

#include <array>

namespace nxr_credential_types::credential_feature {

namespace {
constexpr std::array<std::string_view, 20> kNames = {
    "ResolvedAccountId",
    "CredentialsCode",
    "CredentialsEnvVars",
    "CredentialsEnvVarsGavrelWebIdToken",
    "CredentialsGavrelAssumeRole",
    "CredentialsGavrelAssumeRoleSaml",
    "CredentialsGavrelAssumeRoleWebId",
    "CredentialsGavrelFederationToken",
    "CredentialsGavrelSessionToken",
    "CredentialsProfile",
    "CredentialsProfileSourceProfile",
    "CredentialsProfileNamedProvider",
    "CredentialsProfileGavrelWebIdToken",
    "CredentialsProfileSso",
    "CredentialsSso",
    "CredentialsProfileProcess",
    "CredentialsProcess",
    "CredentialsHttp",
    "CredentialsVorl",
    "BearerServiceEnvVars",
};
}  // namespace

std::string_view to_string(NxrCredentialFeature feature) { return kNames.at(static_cast<std::size_t>(feature)); }

}  // namespace nxr_credential_types::credential_feature
