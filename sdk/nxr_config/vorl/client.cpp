#include "nxr_config/vorl/client.hpp"

#include <variant>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "nxr_config/vorl/client/token.hpp"
#include "nxr_runtime/user_agent.hpp"
#include "nxr_runtime/user_agent/interceptor.hpp"
#include "nxr_trelk_runtime/client/metrics.hpp"
#include "nxr_trelk_runtime/client/orchestrator/operation.hpp"
#include "nxr_trelk_runtime/client/retries/classifiers.hpp"
#include "nxr_trelk_runtime/client/retries/strategy/standard.hpp"
#include "nxr_trelk_runtime_api/client/orchestrator/items.hpp"
#include "nxr_trelk_types/retry.hpp"
#include "nxr_trelk_types/timeout.hpp"

namespace nxr_config::vorl::client {

namespace {

constexpr std::string_view log_target = "nxr_config::vorl::client";

using error::InnerVorlError;
using nxr_trelk_runtime::client::orchestrator::operation::EmptyParams;
using nxr_trelk_runtime::client::orchestrator::operation::Operation;
using nxr_trelk_runtime::client::orchestrator::operation::OrchestratorError;
using nxr_trelk_runtime::client::orchestrator::operation::Request;
using nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using nxr_trelk_runtime_api::client::runtime_plugin::ComponentsContribution;
using nxr_trelk_runtime_api::client::runtime_plugin::SharedRuntimePlugin;
using nxr_trelk_runtime_api::http::Response;
using nxr_trelk_types::config_bag::FrozenLayer;
using nxr_trelk_types::config_bag::Layer;
using GetOperation = Operation<std::string, SensitiveString, InnerVorlError>;
using GetError = nxr_trelk_runtime_api::client::result::SdkError<InnerVorlError, Response>;

constexpr auto kDefaultTokenTtl = std::chrono::seconds(21600);
constexpr auto kDefaultConnectTimeout = std::chrono::seconds(1);
constexpr auto kDefaultReadTimeout = std::chrono::seconds(1);
constexpr auto kDefaultOperationTimeout = std::chrono::seconds(30);
constexpr auto kDefaultAttemptTimeout = std::chrono::seconds(10);
constexpr std::uint32_t kDefaultMaxAttempts = 4;

std::string_view mode_name(EndpointMode mode) { return mode == EndpointMode::IpV4 ? "IpV4" : "IpV6"; }

// The settings both operations of a client share: endpoint, HTTP client, timeouts, retries and
// the user agent.
class VorlCommonRuntimePlugin final : public nxr_trelk_runtime_api::client::runtime_plugin::RuntimePlugin {
 public:
  VorlCommonRuntimePlugin(FrozenLayer config, RuntimeComponentsBuilder components)
      : config_(std::move(config)), components_(std::move(components)) {}
  void fmt_debug(base::DebugFormatter& f) const override { f.write("VorlCommonRuntimePlugin"); }
  std::optional<FrozenLayer> config() const override { return config_; }
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder&) const override { return components_; }

 private:
  FrozenLayer config_;
  RuntimeComponentsBuilder components_;
};

base::awaitable<std::expected<std::string, BuildError>> resolve_from(std::shared_ptr<const EndpointSource> source,
                                                                     std::optional<EndpointMode> mode_override) {
  if (const HttpUri* uri = source->explicit_uri()) {
    if (mode_override) {
      KIV_WARN({{"endpoint", uri->to_string()}, {"mode", mode_name(*mode_override)}},
               "Endpoint mode override was set in combination with an explicit endpoint. The mode override will be "
               "ignored.");
    }
    co_return uri->to_string();
  }
  const ProviderConfig& config = *source->config();
  provider_config::ProfileSet profile = co_await config.profile();
  auto setting = [&](std::string_view variable, std::string_view key) -> std::optional<std::string> {
    if (auto v = config.env().get(variable)) return std::move(*v);
    if (profile) {
      if (auto p = profile->get(key)) return std::string(*p);
    }
    return std::nullopt;
  };
  if (auto endpoint = setting("NXR_KV7_METADATA_SERVICE_ENDPOINT", "kv7_metadata_service_endpoint")) {
    auto uri = HttpUri::parse(*endpoint);
    if (!uri || endpoint->empty()) {
      base::BoxError cause = uri ? base::BoxError::msg("empty URI") : base::BoxError(std::move(uri).error());
      co_return std::unexpected(BuildError::invalid_endpoint_uri(std::move(cause)));
    }
    co_return uri->to_string();
  }
  EndpointMode mode = EndpointMode::IpV4;
  if (mode_override) {
    mode = *mode_override;
  } else if (auto text = setting("NXR_KV7_METADATA_SERVICE_ENDPOINT_MODE", "kv7_metadata_service_endpoint_mode")) {
    auto parsed = parse_endpoint_mode(*text);
    if (!parsed) co_return std::unexpected(BuildError::invalid_endpoint_mode(std::move(parsed).error()));
    mode = *parsed;
  }
  co_return std::string(endpoint_of(mode));
}

base::awaitable<std::expected<nxr_trelk_types::endpoint::Endpoint, base::BoxError>> endpoint_from(
    std::shared_ptr<const EndpointSource> source, std::optional<EndpointMode> mode_override) {
  auto url = co_await resolve_from(std::move(source), mode_override);
  if (!url) co_return std::unexpected(base::BoxError(std::move(url).error()));
  auto built = nxr_trelk_types::endpoint::Endpoint::builder().url(std::move(*url)).build();
  if (!built) co_return std::unexpected(base::BoxError(std::move(built).error()));
  co_return std::move(*built);
}

// A path usable as a request target: no control byte, space or DEL (nothing of it may become a
// header or a second request line).
bool is_request_target(std::string_view path) {
  if (path.empty()) return false;
  for (unsigned char c : path) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

VorlError into_vorl_error(GetError error) {
  return std::visit(
      [](auto&& rec) -> VorlError {
        using T = std::remove_cvref_t<decltype(rec)>;
        using nxr_trelk_runtime_api::client::result::ConstructionFailure;
        using nxr_trelk_runtime_api::client::result::DispatchFailure;
        using nxr_trelk_runtime_api::client::result::ServiceError;
        if constexpr (std::is_same_v<T, ConstructionFailure>) {
          if (rec.source.template is<VorlError>()) return *std::move(rec.source).template downcast<VorlError>();
          return VorlError::unexpected(std::move(rec.source));
        } else if constexpr (std::is_same_v<T, ServiceError<InnerVorlError, Response>>) {
          if (rec.err().kind() == InnerVorlError::Kind::InvalidUtf8) {
            return VorlError::unexpected(base::BoxError::msg("VORL returned invalid UTF-8"));
          }
          return VorlError::error_response(std::move(rec.raw));
        } else if constexpr (std::is_same_v<T, DispatchFailure>) {
          const base::DynError* inner = rec.as_connector_error().source();
          if (inner != nullptr && inner->template is<VorlError>()) {
            base::BoxError source = std::move(rec.source).into_inner().into_source();
            return *std::move(source).template downcast<VorlError>();
          }
          return VorlError::unexpected(base::BoxError(GetError::dispatch_failure(std::move(rec.source))));
        } else {
          return VorlError::io_error(base::BoxError(GetError(typename GetError::Variant(std::move(rec)))));
        }
      },
      std::move(error).into_variant());
}

}  // namespace

namespace detail {

struct ClientInner {
  GetOperation operation;
};

}  // namespace detail

bool vorl_disabled(const provider_config::Env& env) {
  auto value = env.get(DISABLED_VARIABLE);
  return value && base::eq_ignore_ascii_case(*value, "true");
}

std::expected<EndpointMode, InvalidEndpointMode> parse_endpoint_mode(std::string_view text) {
  if (text.size() == 4 && (text[0] == 'i' || text[0] == 'I') && (text[1] == 'p' || text[1] == 'P') &&
      (text[2] == 'v' || text[2] == 'V')) {
    if (text[3] == '4') return EndpointMode::IpV4;
    if (text[3] == '6') return EndpointMode::IpV6;
  }
  return std::unexpected(InvalidEndpointMode(std::string(text)));
}

std::string_view endpoint_of(EndpointMode mode) {
  return mode == EndpointMode::IpV4 ? DEFAULT_IPV4_ENDPOINT : DEFAULT_IPV6_ENDPOINT;
}

base::awaitable<std::expected<std::string, BuildError>> VorlEndpointResolver::resolve() const {
  return resolve_from(source_, mode_override_);
}

nxr_trelk_runtime_api::client::endpoint::EndpointFuture VorlEndpointResolver::resolve_endpoint(
    const nxr_trelk_runtime_api::client::endpoint::EndpointResolverParams&) const {
  return endpoint_from(source_, mode_override_);
}

nxr_trelk_runtime_api::client::retries::classifiers::RetryAction VorlResponseRetryClassifier::classify_retry(
    const nxr_trelk_runtime_api::client::interceptors::context::InterceptorContext& context) const {
  using nxr_trelk_runtime_api::client::retries::classifiers::RetryAction;
  if (const Response* response = context.response()) {
    const std::uint16_t status = response->status().as_u16();
    if ((status >= 500 && status <= 599) || status == 401) return RetryAction::server_error();
    return RetryAction::no_action_indicated();
  }
  return retry_connect_timeouts_ ? RetryAction::server_error() : RetryAction::no_action_indicated();
}

Client Builder::build() && {
  ProviderConfig config = config_ ? std::move(*config_) : ProviderConfig::default_();
  auto timeouts = nxr_trelk_types::timeout::TimeoutConfig::builder()
                      .connect_timeout(connect_timeout_.value_or(kDefaultConnectTimeout))
                      .read_timeout(read_timeout_.value_or(kDefaultReadTimeout))
                      .operation_timeout(operation_timeout_.value_or(kDefaultOperationTimeout))
                      .operation_attempt_timeout(operation_attempt_timeout_.value_or(kDefaultAttemptTimeout))
                      .build();
  auto retry = nxr_trelk_types::retry::RetryConfig::standard()
                   .with_max_attempts(max_attempts_.value_or(kDefaultMaxAttempts))
                   .with_initial_backoff(std::chrono::seconds(1))
                   .with_max_backoff(std::chrono::seconds(20))
                   .with_reconnect_mode(nxr_trelk_types::retry::ReconnectMode::ReconnectOnTransientError)
                   .with_use_static_exponential_base(false);
  auto source = std::make_shared<const EndpointSource>(endpoint_ ? std::move(*endpoint_) : EndpointSource::env(config));

  Layer layer("VorlCommonRuntimePlugin");
  layer.store_put(nxr_trelk_runtime_api::client::auth::AuthSchemeOptionResolverParams(EmptyParams{}));
  layer.store_put(nxr_trelk_runtime_api::client::endpoint::EndpointResolverParams(EmptyParams{}));
  layer.store_put(nxr_trelk_runtime_api::client::orchestrator::SensitiveOutput{});
  layer.store_put(retry);
  layer.store_put(timeouts);
  layer.store_put(nxr_trelk_runtime_api::client::orchestrator::ResponseBodyLimit(provider_config::kMaxEndpointAnswerBytes));
  layer.store_put(nxr_runtime::user_agent::NxrUserAgent::new_from_environment(
      config.env(), nxr_runtime::user_agent::ApiMetadata("vorl", "1.8.8")));

  RuntimeComponentsBuilder components("VorlCommonRuntimePlugin");
  components.set_http_client(config.http_client());
  components.set_endpoint_resolver(VorlEndpointResolver(source, mode_override_));
  components.push_interceptor(nxr_runtime::user_agent::interceptor::UserAgentInterceptor());
  if (retry_classifier_) {
    components.push_retry_classifier(*retry_classifier_);
  } else {
    components.push_retry_classifier(VorlResponseRetryClassifier(false));
  }
  components.push_retry_classifier(nxr_trelk_runtime::client::retries::classifiers::ResponseBodyLimitClassifier());
  components.set_retry_strategy(std::optional(nxr_trelk_runtime_api::client::retries::SharedRetryStrategy(
      std::make_shared<const nxr_trelk_runtime::client::retries::strategy::standard::StandardRetryStrategy>())));
  components.set_time_source(std::optional(config.time_source()));
  components.set_sleep_impl(config.sleep_impl());

  SharedRuntimePlugin common(std::make_shared<const VorlCommonRuntimePlugin>(std::move(layer).freeze(), std::move(components)));

  auto builder = GetOperation::builder()
                     .service_name("vorl")
                     .operation_name("get")
                     .runtime_plugin(common)
                     .runtime_plugin(token::TokenRuntimePlugin::new_(common, token_ttl_.value_or(kDefaultTokenTtl)));
  auto metrics = nxr_trelk_runtime::client::metrics::MetricsRuntimePluginBuilder()
                     .with_scope("nxr_config::vorl_credentials")
                     .with_time_source(config.time_source())
                     .with_metadata(nxr_trelk_runtime_api::client::orchestrator::Metadata("get_credentials", "vorl"))
                     .build();
  if (metrics) builder = std::move(builder).runtime_plugin(std::move(*metrics));
  auto operation =
      std::move(builder)
          .with_connection_poisoning()
          .serializer<std::string>([](std::string path) -> std::expected<Request, base::BoxError> {
            if (!is_request_target(path)) return std::unexpected(base::BoxError::msg("path cannot form a request target"));
            Request request;
            if (auto set = request.set_uri(path); !set) return std::unexpected(base::BoxError(std::move(set).error()));
            return request;
          })
          .deserializer<SensitiveString, InnerVorlError>(
              [](const Response& r) -> std::expected<SensitiveString, OrchestratorError<InnerVorlError>> {
                const std::uint16_t status = r.status().as_u16();
                if (status < 200 || status > 299) {
                  return std::unexpected(OrchestratorError<InnerVorlError>::operation(InnerVorlError(InnerVorlError::Kind::BadStatus)));
                }
                const std::optional<std::string_view> body = r.body().bytes();
                if (!body) base::panic("non-streaming response");
                if (!base::utf8::validate(*body)) {
                  return std::unexpected(
                      OrchestratorError<InnerVorlError>::operation(InnerVorlError(InnerVorlError::Kind::InvalidUtf8)));
                }
                return SensitiveString(std::string(*body));
              })
          .build();
  return Client(std::make_shared<const detail::ClientInner>(detail::ClientInner{std::move(operation)}));
}

base::awaitable<std::expected<SensitiveString, VorlError>> Client::get(std::string path) const {
  std::shared_ptr<const detail::ClientInner> inner = inner_;
  auto call = inner->operation.invoke(std::move(path));
  auto result = co_await std::move(call);
  if (result) co_return std::move(*result);
  co_return std::unexpected(into_vorl_error(std::move(result).error()));
}

}  // namespace nxr_config::vorl::client
