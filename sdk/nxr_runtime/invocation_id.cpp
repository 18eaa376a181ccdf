#include "nxr_runtime/invocation_id.hpp"

#include <array>

#include "base/uuid.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"

namespace nxr_runtime::invocation_id {

namespace interceptors = nxr_trelk_runtime_api::client::interceptors;

std::expected<InvocationId, ::base::BoxError> InvocationId::from_text(std::string text) {
  auto value = HeaderValue::from_text(std::move(text));
  if (!value) return std::unexpected(::base::BoxError(std::move(value).error()));
  return InvocationId(std::move(*value));
}

std::string invocation_id_text(std::uint64_t first, std::uint64_t second) {
  std::array<std::uint8_t, 16> b{};
  for (std::size_t i = 0; i < 8; ++i) {
    b[i] = static_cast<std::uint8_t>(first >> (8 * i));
    b[8 + i] = static_cast<std::uint8_t>(second >> (8 * i));
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // variant 10
  return ::base::Uuid(b).to_string();
}

void DefaultInvocationIdGenerator::fmt_debug(::base::DebugFormatter& f) const {
  f.write("DefaultInvocationIdGenerator { rng: Mutex { .. } }");
}

std::expected<std::optional<InvocationId>, ::base::BoxError> DefaultInvocationIdGenerator::generate() const {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  {
    std::lock_guard lock(rng_->mutex);
    first = rng_->rng.next_u64();
    second = rng_->rng.next_u64();
  }
  // Hexadecimal digits and hyphens: always a valid header value.
  auto id = InvocationId::from_text(invocation_id_text(first, second));
  if (!id) return std::unexpected(std::move(id).error());
  return std::optional<InvocationId>(std::move(*id));
}

void InvocationIdInterceptor::fmt_debug(::base::DebugFormatter& f) const {
  f.debug_struct("InvocationIdInterceptor").field("default", default_).finish();
}

interceptors::HookResult InvocationIdInterceptor::modify_before_retry_loop(
    interceptors::BeforeTransmitInterceptorContextMut,
    const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents&,
    nxr_trelk_types::config_bag::ConfigBag& bag) const {
  std::expected<std::optional<InvocationId>, ::base::BoxError> id =
      [&]() -> std::expected<std::optional<InvocationId>, ::base::BoxError> {
    if (const auto* shared = bag.load<SharedInvocationIdGenerator>()) return shared->generate();
    return default_.generate();
  }();
  if (!id) return std::unexpected(std::move(id).error());
  if (*id) bag.interceptor_state().store_put(std::move(**id));
  return {};
}

interceptors::HookResult InvocationIdInterceptor::modify_before_transmit(
    interceptors::BeforeTransmitInterceptorContextMut context,
    const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents&,
    nxr_trelk_types::config_bag::ConfigBag& bag) const {
  auto& request = context.request_mut();
  const auto* id = bag.load<InvocationId>();
  if (id == nullptr) return {};
  if (auto r = request.headers_mut().append("orv-sdk-invocation-id", id->header_value()); !r) {
    return std::unexpected(::base::BoxError(std::move(r).error()));
  }
  return {};
}

}  // namespace nxr_runtime::invocation_id
