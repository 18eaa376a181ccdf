#pragma once
// How a set of credentials (or a bearer token) was obtained: markers the providers append to
// the configuration bag, reported in the user agent's business metrics. One byte each; the
// value is the position.

#include <cstdint>
#include <string_view>

#include "base/debug.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_credential_types::credential_feature {

enum class NxrCredentialFeature : std::uint8_t {
  ResolvedAccountId,
  CredentialsCode,
  CredentialsEnvVars,
  CredentialsEnvVarsGavrelWebIdToken,
  CredentialsGavrelAssumeRole,
  CredentialsGavrelAssumeRoleSaml,
  CredentialsGavrelAssumeRoleWebId,
  CredentialsGavrelFederationToken,
  CredentialsGavrelSessionToken,
  CredentialsProfile,
  CredentialsProfileSourceProfile,
  CredentialsProfileNamedProvider,
  CredentialsProfileGavrelWebIdToken,
  CredentialsProfileSso,
  CredentialsSso,
  CredentialsProfileProcess,
  CredentialsProcess,
  CredentialsHttp,
  CredentialsVorl,
  BearerServiceEnvVars,
};

// The bare member name ("CredentialsEnvVars"), which is also its debug form.
std::string_view to_string(NxrCredentialFeature feature);
inline void fmt_debug(::base::DebugFormatter& f, NxrCredentialFeature feature) { f.write(to_string(feature)); }

}  // namespace nxr_credential_types::credential_feature

template <>
struct nxr_trelk_types::config_bag::storable::StorerOf<nxr_credential_types::credential_feature::NxrCredentialFeature> {
  using type = StoreAppend<nxr_credential_types::credential_feature::NxrCredentialFeature>;
};
