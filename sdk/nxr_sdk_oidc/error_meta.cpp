/*
 * Widens an operation's error into the service-wide one and answers for its metadata, text, cause
 * and debug form by visiting the variant it holds. The converting constructors go through convert,
 * which takes a modelled shape out of its wrapper and passes Unhandled on as it is.
 */
#include "nxr_sdk_oidc/error_meta.hpp"

#include <type_traits>

namespace nxr_sdk_oidc::error_meta {

namespace {

template <class V>
constexpr bool is_unhandled = std::is_same_v<std::remove_cvref_t<V>, error::Unhandled>;

// The operation error's content, moved into the service-wide variant of the same name.
template <class OperationKind>
Error::Kind convert(OperationKind kind) {
  return std::visit(
      [](auto&& v) -> Error::Kind {
        // The test must be made at compile time: each alternative instantiates this lambda
        // separately, and the two kinds are moved out by different expressions.
        if constexpr (is_unhandled<decltype(v)>) {
          return Error::Kind(std::move(v));
        } else {
          return Error::Kind(std::move(v).into_inner());
        }
      },
      std::move(kind));
}

}  // namespace

Error::Error(operation::create_token::CreateTokenError e) : kind_(convert(std::move(e).into_kind())) {}
Error::Error(operation::register_client::RegisterClientError e) : kind_(convert(std::move(e).into_kind())) {}
Error::Error(operation::start_device_authorization::StartDeviceAuthorizationError e)
    : kind_(convert(std::move(e).into_kind())) {}

const nxr_trelk_types::error::metadata::ErrorMetadata& Error::meta() const {
  // The spelled-out reference return type matters: a deduced one would copy the metadata, and the
  // function would return a reference to a temporary.
  return std::visit([](const auto& v) -> const nxr_trelk_types::error::metadata::ErrorMetadata& { return v.meta(); }, kind_);
}

std::string Error::message() const {
  return std::visit(
      [](const auto& v) -> std::string {
        if constexpr (is_unhandled<decltype(v)>) {
          return error::unhandled_text(v.meta());
        } else {
          return v.message();
        }
      },
      kind_);
}

const ::base::DynError* Error::source() const {
  const auto* u = std::get_if<error::Unhandled>(&kind_);
  return u ? u->source() : nullptr;
}

void Error::fmt_debug(::base::DebugFormatter& f) const {
  std::visit(
      [&](const auto& v) {
        if constexpr (is_unhandled<decltype(v)>) {
          f.debug_tuple("Unhandled").field(v).finish();
        } else {
          f.debug_tuple(v.name()).field(v).finish();
        }
      },
      kind_);
}

}  // namespace nxr_sdk_oidc::error_meta
