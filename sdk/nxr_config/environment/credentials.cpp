#include "nxr_config/environment/credentials.hpp"

#include <string.h>

#include <optional>
#include <string>

#include "base/utf8.hpp"

namespace nxr_config::environment::credentials {

using nxr_credential_types::credential_feature::NxrCredentialFeature;
using nxr_types::os_shim_internal::VarError;

namespace {

// Overwrites a secret read from the environment before its buffer is released.
struct Wiped {
  explicit Wiped(std::string t) : text(std::move(t)) {}
  Wiped(Wiped&&) noexcept = default;
  Wiped& operator=(Wiped&&) = delete;
  ~Wiped() { explicit_bzero(text.data(), text.capacity()); }
  std::string text;
};

bool blank(std::string_view value) { return base::utf8::trim_white_space(value).empty(); }

// A required value: set and not blank, or the error of the read.
std::expected<Wiped, CredentialsError> required(const Env& env, std::string_view name) {
  auto value = env.get(name);
  if (!value) {
    if (value.error().kind() == VarError::Kind::NotUnicode) return std::unexpected(CredentialsError::unhandled(value.error()));
    return std::unexpected(CredentialsError::not_loaded("environment variable not set"));
  }
  Wiped out(std::move(*value));
  if (blank(out.text)) return std::unexpected(CredentialsError::not_loaded("environment variable not set"));
  return out;
}

// An optional value, trimmed; unset, unreadable or blank give none.
std::optional<Wiped> optional_trimmed(const Env& env, std::string_view name) {
  auto value = env.get(name);
  if (!value) return std::nullopt;
  Wiped read(std::move(*value));
  const std::string_view trimmed = base::utf8::trim_white_space(read.text);
  if (trimmed.empty()) return std::nullopt;
  return Wiped(std::string(trimmed));
}

}  // namespace

future::CredentialsResult EnvironmentVariableCredentialsProvider::credentials() const {
  auto access_key_id = required(env_, "NXR_ACCESS_KEY_ID");
  if (!access_key_id) return std::unexpected(std::move(access_key_id).error());
  // Whatever is wrong with the first name, the second is read.
  auto first = required(env_, "NXR_SECRET_ACCESS_KEY");
  auto secret = first ? std::move(first) : required(env_, "SECRET_ACCESS_KEY");
  if (!secret) return std::unexpected(std::move(secret).error());
  const auto session_token = optional_trimmed(env_, "NXR_SESSION_TOKEN");
  const auto account_id = optional_trimmed(env_, "NXR_ACCOUNT_ID");

  auto builder = Credentials::builder().access_key_id(access_key_id->text).secret_access_key(secret->text).provider_name(
      "EnvironmentVariable");
  if (session_token) builder.set_session_token(session_token->text);
  if (account_id) builder = std::move(builder).account_id(account_id->text);
  Credentials creds = std::move(builder).build();
  creds.get_property_mut_or_default<std::vector<NxrCredentialFeature>>().push_back(NxrCredentialFeature::CredentialsEnvVars);
  return creds;
}

void EnvironmentVariableCredentialsProvider::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("EnvironmentVariableCredentialsProvider").field("env", env_).finish();
}

}  // namespace nxr_config::environment::credentials
