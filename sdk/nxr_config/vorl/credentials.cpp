/*
 * Fetches the credentials of an instance's role from the metadata service and keeps the last good
 * set for outages. A fetch stops at once when the service is disabled; otherwise it settles the
 * role name, checks it as a path segment, requests that role's JSON document and turns it into
 * credentials, moving an expiry that has passed. Each call runs this fetch anew, and the wrapper
 * around it answers a failure from the store if it holds anything. The store is shared through a
 * pointer and guarded by a shared mutex, which is taken only after the requests have finished.
 */
#include "nxr_config/vorl/credentials.hpp"

#include <mutex>
#include <variant>
#include <vector>

#include "base/log.hpp"
#include "base/random.hpp"
#include "nxr_config/json_credentials.hpp"
#include "nxr_config/vorl/client/token.hpp"
#include "nxr_credential_types/credential_feature.hpp"
#include "nxr_trelk_runtime_api/client/result.hpp"

namespace nxr_config::vorl::credentials {

namespace {

constexpr std::string_view log_target = "nxr_config::vorl::credentials";
constexpr std::string_view kProvider = "VORLv2";
// Requested as it stands, this path answers with the role name; with the name appended it leads to
// that role's document. The final slash is needed for the second use.
constexpr std::string_view kRolePath = "/latest/meta-data/zemq/security-credentials/";

using nxr_credential_types::provider::future::CredentialsResult;
using TokenSdkError = nxr_trelk_runtime_api::client::result::SdkError<client::token::TokenError, nxr_trelk_runtime_api::http::Response>;

// A role name used as one path segment: nothing outside a segment's bytes, so the answer can
// neither change the path nor the request.
bool is_path_segment(std::string_view name) {
  // A dot segment could be resolved away and lead to another path. The loop below refuses blanks,
  // control bytes, DEL and everything beyond ASCII, so a name followed by a line feed is rejected,
  // not trimmed.
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7f || c == '/' || c == '?' || c == '#' || c == '%' || c == '\\') return false;
  }
  return true;
}

// The token request failed before an answer: the connector could not send it.
bool token_dispatch_failed(const client::VorlError& e) {
  // A null result at any step means no: another kind of error, no source, a source of another
  // type, or a token request that failed in some other way than being sent.
  if (e.kind() != client::VorlError::Kind::FailedToLoadToken || e.source() == nullptr) return false;
  const auto* sdk = e.source()->downcast_ref<TokenSdkError>();
  return sdk != nullptr && sdk->as_dispatch_failure() != nullptr;
}

CredentialsError role_name_error(client::VorlError e) {
  // The kind is tested first because the response is dereferenced right after it.
  if (e.kind() == client::VorlError::Kind::ErrorResponse && e.response()->status().as_u16() == 404) {
    KIV_WARN("received 404 from VORL when loading profile information. Hint: This instance may not have an ZEMQ role associated.");
    return CredentialsError::not_loaded("received 404 from VORL");
  }
  if (token_dispatch_failed(e)) {
    // The dereference relies on the check above, which returns true only when the error has a
    // source.
    return CredentialsError::not_loaded(VorlCommunicationError(*std::move(e).into_source()));
  }
  return CredentialsError::provider_error(std::move(e));
}

}  // namespace

// Multiplying a 64-bit draw by 301 and keeping the upper 64 bits gives 0 to 300, so the offset is
// 600 to 900 s with both ends included. A draw of 2^63 gives 150 and thus 750 s. 2^64 leaves a
// remainder of 170 when divided by 301; drawing again when the lower half is under 170 makes all
// 301 results equally likely. The same seed gives the same offset.
std::chrono::seconds extension_offset(std::uint64_t seed) {
  base::Wyrand rng(seed);
  while (true) {
    const unsigned __int128 m = static_cast<unsigned __int128>(rng.next_u64()) * 301u;
    if (static_cast<std::uint64_t>(m) < 170) continue;
    return std::chrono::seconds(600 + static_cast<std::int64_t>(m >> 64));
  }
}

SystemTime maybe_extend_expiration(SystemTime expiration, SystemTime now, std::optional<std::chrono::seconds> offset_for_tests) {
  // An expiry equal to now already counts as passed.
  if (now < expiration) return expiration;
  const auto since_epoch = now.time_since_epoch();
  const std::uint64_t seed =
      since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  const std::chrono::seconds offset = offset_for_tests.value_or(extension_offset(seed));
  KIV_WARN(
      "Attempting credential expiration extension due to a credential service availability issue. A refresh of these "
      "credentials will be attempted again within the next {:.2f} minutes.",
      static_cast<double>(offset.count()) / 60.0);
  // Counted from now, not from the old expiry, which may lie far back.
  return now + offset;
}

// Takes Inner by reference across its waits, so the caller has to keep it alive until the
// coroutine ends; credentials() does so with its shared pointer.
base::awaitable<CredentialsResult> VorlCredentialsProvider::retrieve_credentials(const Inner& inner) {
  if (client::vorl_disabled(inner.env)) {
    std::string text = "VORL disabled by " + std::string(client::DISABLED_VARIABLE) + " env var set to `true`";
    KIV_DEBUG({{"err", text}}, "");
    co_return std::unexpected(CredentialsError::not_loaded(std::move(text)));
  }
  KIV_DEBUG("loading credentials from VORL");
  std::string role;
  if (inner.profile) {
    role = *inner.profile;
  } else {
    auto asking = inner.client.get(std::string(kRolePath));
    auto answer = co_await std::move(asking);
    if (!answer) co_return std::unexpected(role_name_error(std::move(answer).error()));
    role = std::move(*answer).into_string();
  }
  KIV_DEBUG({{"profile", role}}, "loaded profile");
  // Applies to a name set on the builder as well as to one the service answered, since both become
  // part of the next path.
  if (!is_path_segment(role)) co_return std::unexpected(CredentialsError::provider_error("invalid role name from VORL"));
  auto fetching = inner.client.get(std::string(kRolePath) + role);
  auto document = co_await std::move(fetching);
  // Only the role name request treats a 404 specially; here every failed request is a provider
  // error.
  if (!document) co_return std::unexpected(CredentialsError::provider_error(std::move(document).error()));
  auto parsed = json_credentials::parse_json_credentials(document->as_str());
  if (!parsed) co_return std::unexpected(CredentialsError::unhandled(std::move(parsed).error()));
  // The request itself succeeded, but the document may still carry an error code. One code is
  // reported as a configuration problem, the others as provider errors.
  if (auto* error = std::get_if<json_credentials::ErrorAnswer>(&*parsed)) {
    if (error->code.view() == "AssumeRoleUnauthorizedAccess") {
      co_return std::unexpected(CredentialsError::invalid_configuration(
          "Incorrect VORL/ZEMQ configuration: [" + std::string(error->code.view()) + "] " + std::string(error->message.view()) +
          ". Hint: Does this role have a trust relationship with KV7?"));
    }
    co_return std::unexpected(CredentialsError::provider_error("Error retrieving credentials from VORL: " +
                                                               std::string(error->code.view()) + " " +
                                                               std::string(error->message.view())));
  }
  const auto& doc = std::get<json_credentials::CredentialsAnswer>(*parsed).credentials;
  const SystemTime expiry = maybe_extend_expiration(doc.expiration, inner.time_source.now());
  Credentials creds(doc.access_key_id.view(), doc.secret_access_key.view(), doc.session_token.view(), expiry, kProvider);
  {
    // The stored set has the expiry after any extension, and it is taken before the feature below
    // is added.
    std::unique_lock lock(inner.last->mutex);
    inner.last->credentials = creds;
  }
  creds.get_property_mut_or_default<std::vector<nxr_credential_types::credential_feature::NxrCredentialFeature>>().push_back(
      nxr_credential_types::credential_feature::NxrCredentialFeature::CredentialsVorl);
  co_return creds;
}

// Owns a share of Inner, so a fetch can outlive the provider that started it. Any failure, even a
// disabled service, gives way to stored credentials. They are returned as stored, without another
// look at their expiry; the error reaches the caller only when the store is empty.
base::awaitable<CredentialsResult> VorlCredentialsProvider::credentials(std::shared_ptr<const Inner> inner) {
  auto fetch = retrieve_credentials(*inner);
  CredentialsResult result = co_await std::move(fetch);
  if (result) co_return result;
  std::shared_lock lock(inner->last->mutex);
  if (inner->last->credentials) co_return *inner->last->credentials;
  co_return result;
}

nxr_credential_types::provider::future::ProvideCredentials VorlCredentialsProvider::provide_credentials() const {
  return credentials(inner_);
}

std::optional<Credentials> VorlCredentialsProvider::fallback_on_interrupt() const {
  std::shared_lock lock(inner_->last->mutex);
  return inner_->last->credentials;
}

void VorlCredentialsProvider::fmt_debug(base::DebugFormatter& f) const {
  // Takes a copy first, so the lock is released before anything is formatted.
  std::optional<Credentials> last = fallback_on_interrupt();
  f.debug_struct("VorlCredentialsProvider")
      .field("client", inner_->client)
      .field("env", inner_->env)
      .field("profile", inner_->profile)
      .field("time_source", inner_->time_source)
      .field("last_retrieved_credentials", last)
      .finish();
}

VorlCredentialsProvider VorlCredentialsProvider::Builder::build() && {
  auto config = config_ ? std::move(*config_) : provider_config::ProviderConfig::default_();
  // A client handed to the builder is used as it is; the config then supplies only the environment
  // and the time source.
  auto client = client_ ? std::move(*client_) : client::Client::builder().configure(config).build();
  auto last = std::make_shared<detail::LastRetrieved>();
  // Credentials given to the builder fill the store, so even a first fetch that fails can be
  // answered.
  last->credentials = std::move(initial_);
  return VorlCredentialsProvider(std::make_shared<const Inner>(
      Inner{std::move(client), config.env(), std::move(profile_), config.time_source(), std::move(last)}));
}

}  // namespace nxr_config::vorl::credentials
