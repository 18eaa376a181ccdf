#include "kiv_api_client/error.hpp"

#include <type_traits>

#include "kiv_nxr_common/sdk_error_display.hpp"

namespace kiv_api_client::error {

namespace {

template <class T>
struct is_boxed_sdk_error : std::false_type {};
template <class E, class R>
struct is_boxed_sdk_error<::base::TypedBoxError<nxr_trelk_runtime_api::client::result::SdkError<E, R>>> : std::true_type {};

constexpr std::string_view kNames[] = {
    "Credentials",
    "GenerateCompletions",
    "GenerateRecommendations",
    "ListAvailableCustomizations",
    "ListAvailableServices",
    "SayloomGenerateAssistantResponse",
    "TaviDeveloperSendMessage",
    "SayloomChatResponseStream",
    "TaviDeveloperChatResponseStream",
    "QuotaBreach",
    "ContextWindowOverflow",
    "TrelkBuild",
    "UnsupportedBrenvic",
    "ListAvailableProfilesError",
};
static_assert(std::size(kNames) == std::variant_size_v<Error::Payload>);

}  // namespace

std::string_view kind_name(Error::Kind kind) { return kNames[static_cast<std::size_t>(kind)]; }

// Credentials: "failed to load credentials: " and the credentials error's text; the operation
// variants: the SDK error as sdk_error_display shows it; QuotaBreach: "quota has reached its
// limit"; ContextWindowOverflow: "the context window has overflowed"; TrelkBuild: the build
// error's text; UnsupportedBrenvic: "unsupported action by brenvic: " and the operation;
// ListAvailableProfilesError: the SDK error's own text ("service error", ...).
std::string Error::message() const {
  switch (kind()) {
    case Kind::Credentials:
      return "failed to load credentials: " + std::get<0>(payload_).message();
    case Kind::QuotaBreach:
      return "quota has reached its limit";
    case Kind::ContextWindowOverflow:
      return "the context window has overflowed";
    case Kind::TrelkBuild:
      return std::get<11>(payload_).message();
    case Kind::UnsupportedBrenvic:
      return "unsupported action by brenvic: " + std::get<12>(payload_);
    case Kind::ListAvailableProfilesError:
      return std::get<13>(payload_).message();
    default:
      break;
  }
  return std::visit(
      [](const auto& p) -> std::string {
        using P = std::remove_cvref_t<decltype(p)>;
        if constexpr (is_boxed_sdk_error<P>::value) {
          return kiv_nxr_common::sdk_error_display::SdkErrorDisplay(p.get()).to_string();
        } else {
          return {};
        }
      },
      payload_);
}

const ::base::DynError* Error::source() const {
  return std::visit(
      [](const auto& p) -> const ::base::DynError* {
        using P = std::remove_cvref_t<decltype(p)>;
        if constexpr (is_boxed_sdk_error<P>::value) {
          return &p.as_dyn();
        } else if constexpr (std::is_same_v<P, nxr_trelk_types::error::operation::BuildError> ||
                             std::is_same_v<P, ListAvailableProfilesSdkError>) {
          return p.source();
        } else {
          return nullptr;
        }
      },
      payload_);
}

void Error::fmt_debug(::base::DebugFormatter& f) const {
  const std::string_view name = kind_name(kind());
  std::visit(
      [&](const auto& p) {
        using P = std::remove_cvref_t<decltype(p)>;
        if constexpr (std::is_same_v<P, std::monostate>) {
          f.write(name);
        } else {
          f.debug_tuple(name).field(p).finish();
        }
      },
      payload_);
}

}  // namespace kiv_api_client::error
