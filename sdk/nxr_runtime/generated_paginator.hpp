#pragma once
// The paginators of the generated clients' list operations: a stream of page results that sends
// the next request only when its consumer asks for the next item, in the consumer's own task,
// with at most one request in flight.
//
//   auto pages = Paginator<ListThingsOp, TRAITS>(client.handle(), ListThingsInput::builder()).send();
//   while (auto page = co_await pages.next()) {
//     if (!*page) return fail(page->error());     // an error ends the stream
//     use((*page)->things());
//   }
//
// `Op` is described in json_operation.hpp; its output has `next_token()`. NXR_JSON_OPERATION
// declares an operation's description and names its pieces.
//
// Paging ends after a page without a next token (absent or empty), after a page whose token is
// the one just sent, and after a failed request. A token that comes back after other tokens, or a
// 1,001st page, ends the stream with a PaginationError (as a construction failure) after the page
// that carried it.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/awaitable.hpp"
#include "base/debug.hpp"
#include "nxr_runtime/client_plugins.hpp"
#include "nxr_runtime/generated_client.hpp"
#include "nxr_runtime/json_operation.hpp"
#include "nxr_trelk_async/future/pagination_stream.hpp"
#include "nxr_trelk_async/future/pagination_stream/fn_stream.hpp"
#include "nxr_trelk_types/body.hpp"

namespace nxr_runtime::generated_paginator {

// The most pages one stream asks for.
inline constexpr std::size_t MAX_PAGES = 1000;

// Why a stream stopped although the service offered another page.
class PaginationError {
 public:
  enum class Kind { RepeatedToken, TooManyPages };
  explicit PaginationError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  // "the service repeated an earlier page token; paging stopped" /
  // "the service offered more than 1000 pages; paging stopped"
  std::string message() const;
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  Kind kind_;
};

template <class Op, const generated_client::ServiceTraits& Traits>
class Paginator {
 public:
  using Handle = std::shared_ptr<const typename generated_client::BasicClient<Traits>::Handle>;
  using Item = json_operation::OperationResult<Op>;
  using Stream = nxr_trelk_async::future::pagination_stream::PaginationStream<Item>;

  // The duplicate-token rule is always on.
  Paginator(Handle handle, typename Op::InputBuilder builder) : handle_(std::move(handle)), builder_(std::move(builder)) {}

  // The page stream; no request is sent before its first next().
  Stream send() && {
    auto plugins = json_operation::operation_runtime_plugins<Op>(handle_->runtime_plugins, handle_->conf, std::nullopt);
    plugins = std::move(plugins).with_operation_plugin(client_plugins::PaginatorFeatureTrackerRuntimePlugin());
    using Sender = nxr_trelk_async::future::rendezvous::Sender<Item>;
    // The lambda is kept by the stream for as long as the generator runs.
    auto generator = [plugins = std::move(plugins), builder = std::move(builder_),
                      stop_on_duplicate_token = stop_on_duplicate_token_](Sender tx) mutable -> base::awaitable<void> {
      std::unordered_set<std::string> sent_tokens;
      std::size_t pages = 0;
      while (true) {
        auto input = typename Op::InputBuilder(builder).build();
        if (!input) {
          Item failed = std::unexpected(Item::error_type::construction_failure(std::move(input.error())));
          (void)co_await tx.send(std::move(failed));
          co_return;
        }
        const std::optional<std::string> sent = input->next_token();
        if (sent) sent_tokens.insert(*sent);
        auto running = json_operation::orchestrate<Op>(std::move(*input), plugins);
        Item item = co_await std::move(running);

        bool last = true;
        std::optional<PaginationError> stopped;
        if (item) {
          ++pages;
          const std::optional<std::string>& next = item->next_token();
          const bool empty = !next || next->empty();
          if (!empty && stop_on_duplicate_token && sent && *next == *sent) {
            last = true;  // the same page again: the input keeps its token
          } else {
            builder.set_next_token(next);
            last = empty;
            if (!empty && sent_tokens.contains(*next)) {
              stopped.emplace(PaginationError::Kind::RepeatedToken);
            } else if (!empty && pages >= MAX_PAGES) {
              stopped.emplace(PaginationError::Kind::TooManyPages);
            }
          }
        }
        if (!(co_await tx.send(std::move(item)))) co_return;  // the consumer is gone
        if (stopped) {
          Item failed = std::unexpected(Item::error_type::construction_failure(*stopped));
          (void)co_await tx.send(std::move(failed));
          co_return;
        }
        if (last) co_return;
      }
    };
    return Stream(nxr_trelk_async::future::pagination_stream::fn_stream::FnStream<Item>(std::move(generator)));
  }

 private:
  Handle handle_;
  typename Op::InputBuilder builder_;
  bool stop_on_duplicate_token_ = true;
};

// The fluent start of a list operation: the client handle and the input builder (the derived
// builder adds the operation's setters); into_paginator() gives its paginator.
template <class Op, const generated_client::ServiceTraits& Traits>
class FluentBuilder {
 public:
  using Handle = typename Paginator<Op, Traits>::Handle;
  explicit FluentBuilder(Handle handle) : handle_(std::move(handle)) {}

  const typename Op::InputBuilder& input() const { return inner_; }
  Paginator<Op, Traits> into_paginator() && { return Paginator<Op, Traits>(std::move(handle_), std::move(inner_)); }

 protected:
  Handle handle_;
  typename Op::InputBuilder inner_;
};

}  // namespace nxr_runtime::generated_paginator

// The description `<Name>Op` of an operation over `<Name>Input`, `<Name>InputBuilder`,
// `<Name>Output` and `<Name>Error`, whose wire functions are defined with
// NXR_JSON_OPERATION_WIRE, and its pieces: `<Name>` (the operation object),
// `<Name>RequestSerializer`, `<Name>ResponseDeserializer`, `<Name>EndpointParamsInterceptor`.
#define NXR_JSON_OPERATION(Name, service_, target_, auth_, log_target_, signed_)                                     \
  struct Name##Op {                                                                                                  \
    using Input = Name##Input;                                                                                       \
    using InputBuilder = Name##InputBuilder;                                                                         \
    using Output = Name##Output;                                                                                     \
    using Error = Name##Error;                                                                                       \
    static constexpr ::nxr_runtime::json_operation::OperationNames names{                                      \
        .operation = #Name,                                                                                          \
        .service = service_,                                                                                         \
        .target = target_,                                                                                           \
        .auth_option = auth_,                                                                                        \
        .log_target = log_target_,                                                                                   \
        .serializer = #Name "RequestSerializer",                                                                     \
        .deserializer = #Name "ResponseDeserializer",                                                                \
        .endpoint_interceptor = #Name "EndpointParamsInterceptor",                                                   \
        .input_type = #Name "Input",                                                                                 \
        .signed_operation = signed_,                                                                                 \
    };                                                                                                               \
    static ::nxr_runtime::json_operation::SerializedBody ser_input(const Input& input);                              \
    static std::expected<Output, Error> de_response(std::uint16_t status,                                            \
                                                    const ::nxr_trelk_runtime_api::http::Headers& headers,           \
                                                    std::string_view body);                                          \
    static Error de_error(std::uint16_t status, const ::nxr_trelk_runtime_api::http::Headers& headers,               \
                          std::string_view body);                                                                    \
  };                                                                                                                 \
  using Name = ::nxr_runtime::json_operation::OperationPlugin<Name##Op>;                                       \
  using Name##RequestSerializer = ::nxr_runtime::json_operation::RequestSerializer<Name##Op>;                  \
  using Name##ResponseDeserializer = ::nxr_runtime::json_operation::ResponseDeserializer<Name##Op>;            \
  using Name##EndpointParamsInterceptor = ::nxr_runtime::json_operation::EndpointParamsInterceptor<Name##Op>;

// The wire functions of `<Name>Op` from the client's protocol_serde functions
// ser_<snake>_input, de_<snake>_http_response and de_<snake>_http_error.
#define NXR_JSON_OPERATION_WIRE(Name, snake, serde)                                                                  \
  ::nxr_runtime::json_operation::SerializedBody Name##Op::ser_input(const Input& input) {                            \
    return serde::ser_##snake##_input(input);                                                                        \
  }                                                                                                                  \
  std::expected<Name##Op::Output, Name##Op::Error> Name##Op::de_response(                                            \
      std::uint16_t status, const ::nxr_trelk_runtime_api::http::Headers& headers, std::string_view body) {          \
    return serde::de_##snake##_http_response(status, headers, body);                                                 \
  }                                                                                                                  \
  Name##Op::Error Name##Op::de_error(std::uint16_t status, const ::nxr_trelk_runtime_api::http::Headers& headers,    \
                                     std::string_view body) {                                                        \
    return serde::de_##snake##_http_error(status, headers, body);                                                    \
  }
