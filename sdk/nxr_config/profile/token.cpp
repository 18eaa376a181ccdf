/*
 * Answers token requests by deferring to a session's provider that is set up on the first request.
 * build() assembles shared state without reading a file; load_token() runs initialise() through a
 * once-cell, which loads the profile set and passes it to create_token_provider(). A profile
 * without an sso-session is a successful result that carries its reason, so the cell keeps it and
 * repeats it, while a broken configuration takes the cell's error path.
 */
#include "nxr_config/profile/token.hpp"

#include <variant>

#include "base/log.hpp"
#include "nxr_config/profile/cell.hpp"
#include "nxr_config/profile/credentials/repr.hpp"

namespace nxr_config::profile::token {

namespace {

constexpr std::string_view log_target = "nxr_config::profile::token";
using credentials::ProfileFileError;
using sso::token::SsoTokenProvider;

// What the first request settled: the session's token provider, or why the profile offers none.
struct Resolved {
  std::variant<SsoTokenProvider, base::Error> outcome;
  void fmt_debug(base::DebugFormatter& f) const {
    if (const auto* provider = std::get_if<SsoTokenProvider>(&outcome)) {
      provider->fmt_debug(f);
    } else {
      f.debug_tuple("NotLoaded").field(std::get<base::Error>(outcome).message()).finish();
    }
  }
};

Resolved not_loaded(base::Error why) { return Resolved{std::move(why)}; }

}  // namespace

struct ProfileFileTokenProvider::Inner {
  SdkConfig sdk_config;
  ProviderConfig provider_config;
  cell::ErrorTakingOnceCell<Resolved, TokenError> inner_provider;
};

namespace {

std::expected<Resolved, TokenError> create_token_provider(const SdkConfig& sdk_config, const ProviderConfig& provider_config,
                                                          const provider_config::EnvConfigSections& profile_set) {
  auto chain = credentials::repr::resolve_chain(profile_set);
  if (!chain) {
    // As for credentials: no profile, or a profile without anything to sign in with, is a
    // source that is not set up.
    auto kind = chain.error().kind();
    // Other kinds, such as an sso_session that names a section not in the file, mean the user did
    // ask for something that cannot work, so they become configuration errors.
    if (kind == ProfileFileError::Kind::NoProfilesDefined || kind == ProfileFileError::Kind::ProfileDidNotContainCredentials) {
      return not_loaded(base::Error::from(chain.error()));
    }
    return std::unexpected(TokenError::invalid_configuration(std::move(chain).error()));
  }
  const auto* sso = chain->base().get<credentials::repr::BaseProvider::Sso>();
  // A profile with its own sso_start_url and sso_account_id but no sso_session also ends here: it
  // has an Sso base, yet no session name to ask a token for.
  if (sso == nullptr || !sso->sso_session_name) return not_loaded(base::Error("no sso-session configured in profile file"));
  return Resolved{SsoTokenProvider::builder()
                      .session_name(*sso->sso_session_name)
                      .region(provider_config::Region(sso->sso_region))
                      .start_url(sso->sso_start_url)
                      .configure(sdk_config)
                      .build_with(provider_config.env(), provider_config.fs())};
}

// Both configurations are taken by value so that the coroutine frame owns them while the load is
// suspended.
base::awaitable<std::expected<Resolved, TokenError>> initialise(SdkConfig sdk_config, ProviderConfig provider_config) {
  auto loading = provider_config.try_profile();
  auto profile = co_await std::move(loading);
  if (!profile) co_return std::unexpected(TokenError::invalid_configuration(profile.error()));
  co_return create_token_provider(sdk_config, provider_config, **profile);
}

// Holding inner by value keeps the cell, and the reference taken from it below, alive even if the
// provider object is destroyed during the wait.
base::awaitable<future::TokenResult> load_token(std::shared_ptr<ProfileFileTokenProvider::Inner> inner) {
  auto init = [sdk = inner->sdk_config, conf = inner->provider_config] { return initialise(sdk, conf); };
  auto getting = inner->inner_provider.get_or_init(
      std::move(init), TokenError::unhandled("profile file token provider initialization error already taken"));
  auto resolved = co_await std::move(getting);
  if (!resolved) co_return std::unexpected(std::move(resolved).error());
  const Resolved& r = **resolved;
  if (const auto* why = std::get_if<base::Error>(&r.outcome)) co_return std::unexpected(TokenError::not_loaded(*why));
  // This runs outside the cell on each request, so a failure to get the token is returned without
  // being stored here.
  auto asking = std::get<SsoTokenProvider>(r.outcome).provide_token();
  co_return co_await std::move(asking).get();
}

}  // namespace

ProfileFileTokenProvider ProfileFileTokenProvider::Builder::build() && {
  auto span = KIV_SPAN(Debug, "build_profile_token_provider");
  auto entered = span.enter();
  ProviderConfig config = provider_config_ ? std::move(*provider_config_) : ProviderConfig::default_();
  if (profile_files_ || profile_name_) config = config.with_profile_config(std::move(profile_files_), std::move(profile_name_));
  // The client configuration is taken after the overrides are applied, and it holds profile
  // sections only if that cache was already loaded at this point.
  auto inner = std::make_shared<Inner>(config.client_config(), config);
  return ProfileFileTokenProvider(std::move(inner));
}

future::ProvideToken ProfileFileTokenProvider::provide_token() const { return load_token(inner_); }

void ProfileFileTokenProvider::fmt_debug(base::DebugFormatter& f) const {
  f.debug_struct("ProfileFileTokenProvider")
      .field("sdk_config", inner_->sdk_config)
      .field("provider_config", inner_->provider_config)
      .field("inner_provider", inner_->inner_provider)
      .finish();
}

}  // namespace nxr_config::profile::token
