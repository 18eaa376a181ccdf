#include "nxr_runtime/client_plugins.hpp"

#include <array>

#include "nxr_trelk_runtime/client/sdk_feature.hpp"
#include "nxr_trelk_types/retry.hpp"

namespace nxr_runtime::client_plugins {

using nxr_trelk_runtime::client::sdk_feature::TrelkSdkFeature;
namespace interceptors = nxr_trelk_runtime_api::client::interceptors;

IdempotencyTokenProvider::IdempotencyTokenProvider(const IdempotencyTokenProvider& other) { *this = other; }

IdempotencyTokenProvider& IdempotencyTokenProvider::operator=(const IdempotencyTokenProvider& other) {
  if (this == &other) return *this;
  if (const auto* text = std::get_if<std::string>(&other.inner_)) {
    inner_ = *text;
  } else {
    inner_ = std::make_unique<Rng>(::base::Wyrand::from_thread_rng());
  }
  return *this;
}

std::string uuid_v4_text(std::uint64_t high, std::uint64_t low) {
  static constexpr char kDigits[] = "0123456789abcdef";
  unsigned __int128 n = (static_cast<unsigned __int128>(high) << 64) | low;
  std::string out(36, '0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      out[i] = '-';
    } else if (i == 14) {
      out[i] = '4';
    } else {
      unsigned digit = static_cast<unsigned>(n & 0xf);
      n >>= 4;
      // The RFC 4122 variant: 10xx, so only the two lower bits of the drawn digit survive.
      if (i == 19) digit = (digit & 3) | 8;
      out[i] = kDigits[digit];
    }
  }
  return out;
}

std::string IdempotencyTokenProvider::make_idempotency_token() const {
  if (const auto* text = std::get_if<std::string>(&inner_)) return *text;
  Rng& rng = *std::get<std::unique_ptr<Rng>>(inner_);
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  {
    std::lock_guard lock(rng.mutex);
    high = rng.rng.next_u64();
    low = rng.rng.next_u64();
  }
  return uuid_v4_text(high, low);
}

void IdempotencyTokenProvider::fmt_debug(::base::DebugFormatter& f) const {
  auto s = f.debug_struct("IdempotencyTokenProvider");
  if (const auto* text = std::get_if<std::string>(&inner_)) {
    s.field_raw("inner", "Static(" + ::base::debug_string(*text) + ")");
  } else {
    s.field_raw("inner", "Random(Mutex { .. })");
  }
  s.finish();
}

namespace detail {

HookResult set_idempotency_token(interceptors::BeforeSerializationInterceptorContextMut context, const ConfigBag& bag,
                                 const std::function<std::optional<std::string>*(interceptors::context::Input&)>& field) {
  const IdempotencyTokenProvider* stored = bag.load<IdempotencyTokenProvider>();
  if (stored == nullptr) return std::unexpected(::base::BoxError::msg("the idempotency provider must be set"));
  // A copy: a random provider reseeds, so this call draws from a generator of its own.
  const IdempotencyTokenProvider provider = *stored;
  std::optional<std::string>* token = field(context.input_mut());
  if (token == nullptr) return std::unexpected(::base::BoxError::msg("correct type"));
  if (!token->has_value()) *token = provider.make_idempotency_token();
  return {};
}

}  // namespace detail

HookResult PaginatorFeatureTrackerInterceptor::modify_before_serialization(
    interceptors::BeforeSerializationInterceptorContextMut, const RuntimeComponents&, ConfigBag& bag) const {
  bag.interceptor_state().store_append(TrelkSdkFeature::Paginator);
  return {};
}

PaginatorFeatureTrackerRuntimePlugin::PaginatorFeatureTrackerRuntimePlugin()
    : runtime_components_(
          RuntimeComponentsBuilder("PaginatorFeatureTrackerRuntimePlugin").with_interceptor(PaginatorFeatureTrackerInterceptor())) {}

HookResult RetryModeFeatureTrackerInterceptor::read_before_serialization(
    interceptors::BeforeSerializationInterceptorContextRef, const RuntimeComponents&, ConfigBag& bag) const {
  using nxr_trelk_types::retry::RetryConfig;
  using nxr_trelk_types::retry::RetryMode;
  const RetryConfig* config = bag.load<RetryConfig>();
  if (config == nullptr) return {};
  switch (config->mode()) {
    case RetryMode::Standard:
      bag.interceptor_state().store_append(TrelkSdkFeature::RetryModeStandard);
      break;
    case RetryMode::Adaptive:
      bag.interceptor_state().store_append(TrelkSdkFeature::RetryModeAdaptive);
      break;
  }
  return {};
}

DefaultAuthOptionsPlugin::DefaultAuthOptionsPlugin(std::vector<AuthSchemeId> auth_options)
    : runtime_components_(RuntimeComponentsBuilder("default_auth_options")
                              .with_auth_scheme_option_resolver(
                                  nxr_trelk_runtime_api::client::auth::StaticAuthSchemeOptionResolver(std::move(auth_options)))) {}

HeaderSerializationSettings HeaderSerializationSettings::from_bag(const ConfigBag& bag) {
  const HeaderSerializationSettings* stored = bag.load<HeaderSerializationSettings>();
  return stored ? *stored : HeaderSerializationSettings{};
}

std::expected<void, nxr_trelk_runtime_api::http::HttpError> HeaderSerializationSettings::set_default_header(
    nxr_trelk_runtime_api::http::Request& request, std::string_view header_name, std::string_view value) const {
  if (header_name == "content-length" && skip_default_content_length) return {};
  if (header_name == "content-type" && skip_default_content_type) return {};
  if (request.headers().contains(header_name)) return {};
  auto inserted = request.headers_mut().insert(std::string(header_name), std::string(value));
  if (!inserted) return std::unexpected(std::move(inserted).error());
  return {};
}

}  // namespace nxr_runtime::client_plugins
