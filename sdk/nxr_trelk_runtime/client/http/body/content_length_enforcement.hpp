#pragma once
// Content-length enforcement: a GET response body that ends before or after the number of bytes
// its content-length header announced fails at its end with ContentLengthError, which its
// reader receives like any other body error. Data passes on as it arrives; only the end of the
// data is checked (the end of the stream, or trailers, which readers take as the end).

#include <cstdint>
#include <optional>
#include <string>

#include "base/debug.hpp"
#include "nxr_trelk_runtime_api/client/interceptors.hpp"
#include "nxr_trelk_runtime_api/client/runtime_plugin.hpp"
#include "nxr_trelk_types/body.hpp"
#include "nxr_trelk_types/config_bag.hpp"

namespace nxr_trelk_runtime::client::http::body::content_length_enforcement {

inline constexpr std::string_view log_target = "nxr_trelk_runtime::client::http::body::content_length_enforcement";

using nxr_trelk_types::body::SdkBody;

class ContentLengthError {
 public:
  ContentLengthError(std::uint64_t expected, std::uint64_t received) : expected_(expected), received_(received) {}
  std::uint64_t expected() const { return expected_; }
  std::uint64_t received() const { return received_; }
  // "Invalid Content-Length: Expected 5 bytes but 3 bytes were received"
  std::string message() const;
  // ContentLengthError { expected: 5, received: 3 }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  std::uint64_t expected_;
  std::uint64_t received_;
};

// Marks a call whose response is checked (only its presence matters).
struct EnableContentLengthEnforcement {
  using Storer = nxr_trelk_types::config_bag::StoreReplace<EnableContentLengthEnforcement>;
  void fmt_debug(base::DebugFormatter& f) const { f.write("EnableContentLengthEnforcement"); }
};

// Counts the data bytes of the inner body and compares them with `expected` at its end.
class ContentLengthEnforcingBody final : public nxr_trelk_types::body::HttpBody {
 public:
  ContentLengthEnforcingBody(SdkBody body, std::uint64_t expected) : body_(std::move(body)), expected_(expected) {}
  // The body, wrapped (through its contents-preserving map: every rebuilt copy counts afresh).
  static SdkBody wrap(SdkBody body, std::uint64_t expected);

  base::awaitable<std::optional<std::expected<nxr_trelk_types::body::Frame, nxr_trelk_types::body::BoxError>>>
  next_frame() override;
  // Not at its end while the mismatch error is still to come.
  bool is_end_stream() const override;
  nxr_trelk_types::body::SizeHint size_hint() const override { return body_.bounds_on_remaining_length(); }

 private:
  SdkBody body_;
  std::uint64_t expected_;
  std::uint64_t received_ = 0;
  bool finished_ = false;
  std::optional<nxr_trelk_types::body::HeaderFields> held_trailers_;
};

// Marks GET requests before they are sent and wraps the response body of a marked call.
class EnforceContentLengthInterceptor final : public nxr_trelk_runtime_api::client::interceptors::Intercept {
 public:
  using HookResult = nxr_trelk_runtime_api::client::interceptors::HookResult;
  using ConfigBag = nxr_trelk_types::config_bag::ConfigBag;
  using RuntimeComponents = nxr_trelk_runtime_api::client::runtime_components::RuntimeComponents;

  void fmt_debug(base::DebugFormatter& f) const override { f.write("EnforceContentLengthInterceptor"); }
  std::string_view name() const override { return "EnforceContentLength"; }

  HookResult read_before_transmit(
      nxr_trelk_runtime_api::client::interceptors::BeforeTransmitInterceptorContextRef context,
      const RuntimeComponents& components, ConfigBag& bag) const override;
  HookResult modify_before_deserialization(
      nxr_trelk_runtime_api::client::interceptors::BeforeDeserializationInterceptorContextMut context,
      const RuntimeComponents& components, ConfigBag& bag) const override;
};

// Contributes the interceptor to every call.
class EnforceContentLengthRuntimePlugin final : public nxr_trelk_runtime_api::client::runtime_plugin::RuntimePlugin {
 public:
  EnforceContentLengthRuntimePlugin();
  void fmt_debug(base::DebugFormatter& f) const override { f.write("EnforceContentLengthRuntimePlugin"); }
  nxr_trelk_runtime_api::client::runtime_plugin::ComponentsContribution runtime_components(
      const nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder& current) const override;

 private:
  nxr_trelk_runtime_api::client::runtime_components::RuntimeComponentsBuilder components_;
};

// The announced length of a content-length value: an optional '+' and decimal digits, at most
// 2^64 - 1. The error is a clear text for an empty value, a wrong character or a value too large.
std::expected<std::uint64_t, std::string> parse_content_length(std::string_view value);

}  // namespace nxr_trelk_runtime::client::http::body::content_length_enforcement
