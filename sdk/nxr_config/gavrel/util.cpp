#include "nxr_config/gavrel/util.hpp"

#include <cstdint>

namespace nxr_config::gavrel::util {

std::expected<Credentials, CredentialsError> into_credentials(std::optional<nxr_sdk_gavrel::types::Credentials> credentials,
                                                              std::optional<nxr_sdk_gavrel::types::AssumedRoleUser> user,
                                                              std::string_view provider_name) {
  // The answer's reader fills missing members with empty texts: such an answer is no credentials.
  if (!credentials || credentials->access_key_id.empty() || credentials->secret_access_key.empty() ||
      credentials->session_token.empty()) {
    return std::unexpected(CredentialsError::unhandled("Gavrel credentials must be defined"));
  }
  auto expiry = credentials->expiration.to_system_time();
  if (!expiry) {
    return std::unexpected(CredentialsError::unhandled("credential expiration time cannot be represented by a SystemTime"));
  }
  auto builder = Credentials::builder()
                     .access_key_id(credentials->access_key_id)
                     .secret_access_key(credentials->secret_access_key)
                     .session_token(credentials->session_token)
                     .expiry(*expiry)
                     .provider_name(provider_name);
  if (user) {
    // At most six components, the sixth holding the rest: the fifth is the account.
    std::string_view qel = user->qel;
    std::string_view fifth;
    for (int component = 1; component <= 5; ++component) {
      auto colon = qel.find(':');
      if (colon == std::string_view::npos) {
        return std::unexpected(CredentialsError::unhandled("QEL must have 6 components delimited by `:`"));
      }
      if (component == 5) fifth = qel.substr(0, colon);
      qel.remove_prefix(colon + 1);
    }
    builder = std::move(builder).account_id(fifth);
  }
  return std::move(builder).build();
}

std::string default_session_name(std::string_view base, SystemTime now) {
  auto since_epoch = now.time_since_epoch();
  std::uint64_t millis = 0;
  if (since_epoch.count() > 0) {
    millis = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  }
  return std::string(base) + "-" + std::to_string(millis);
}

}  // namespace nxr_config::gavrel::util
