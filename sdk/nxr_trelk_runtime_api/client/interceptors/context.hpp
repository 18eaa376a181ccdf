#pragma once
// The state of one service call while the orchestrator runs it: the operation input, the HTTP
// request built from it, the response of the current attempt, the output or error, the phase
// reached, and a checkpoint of the request from which every retry starts again.
//
// The input, output and error are type-erased (Input, Output, Error); the generated client takes
// them back by type. A failed call is one whose outcome is an error; failure is not a phase.

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/context/phase.hpp"
#include "nxr_trelk_runtime_api/client/interceptors/context/wrappers.hpp"
#include "nxr_trelk_runtime_api/client/orchestrator.hpp"
#include "nxr_trelk_runtime_api/client/result.hpp"
#include "nxr_trelk_runtime_api/http/request.hpp"
#include "nxr_trelk_runtime_api/http/response.hpp"
#include "nxr_trelk_types/config_bag.hpp"
#include "nxr_trelk_types/type_erasure.hpp"

namespace nxr_trelk_runtime_api::client::interceptors::context {

using nxr_trelk_types::type_erasure::TypeErasedBox;
using nxr_trelk_types::type_erasure::TypeErasedError;

namespace detail {
// What the three wrappers share: one type-erased holder, taken back by type; a wrong type gives
// the wrapper back whole.
template <class Self, class Holder>
class Erased {
 public:
  template <class T>
  std::expected<T, Self> downcast() && {
    auto r = std::move(inner_).template downcast<T>();
    if (!r) return std::unexpected(Self(std::move(r).error()));
    return std::move(*r);
  }
  template <class T>
  const T* downcast_ref() const {
    return inner_.template downcast_ref<T>();
  }
  const Holder& inner() const { return inner_; }

 protected:
  explicit Erased(Holder inner) : inner_(std::move(inner)) {}
  Holder inner_;
};
}  // namespace detail

// The operation input. Cannot be copied.
class Input : public detail::Erased<Input, TypeErasedBox> {
 public:
  template <class T>
  static Input erase(T input) {
    return Input(TypeErasedBox(std::move(input)));
  }
  template <class T>
  T* downcast_mut() {
    return inner_.downcast_mut<T>();
  }
  // Input(TypeErasedBox[!Clone]:..)
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("Input").field(inner_).finish(); }

 private:
  friend class detail::Erased<Input, TypeErasedBox>;
  explicit Input(TypeErasedBox inner) : Erased(std::move(inner)) {}
};

// The operation output. Cannot be copied.
class Output : public detail::Erased<Output, TypeErasedBox> {
 public:
  template <class T>
  static Output erase(T output) {
    return Output(TypeErasedBox(std::move(output)));
  }
  // Output(TypeErasedBox[!Clone]:..)
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("Output").field(inner_).finish(); }

 private:
  friend class detail::Erased<Output, TypeErasedBox>;
  explicit Output(TypeErasedBox inner) : Erased(std::move(inner)) {}
};

// The operation's modelled error, type-erased; transparent in a chain of causes.
class Error : public detail::Erased<Error, TypeErasedError> {
 public:
  template <class E>
  static Error erase(E error) {
    return Error(TypeErasedError(std::move(error)));
  }

  std::string message() const { return inner_.message(); }
  const ::base::DynError* source() const { return inner_.source(); }
  std::string to_string() const { return message(); }
  // Error(TypeErasedError:..)
  void fmt_debug(::base::DebugFormatter& f) const { f.debug_tuple("Error").field(inner_).finish(); }

 private:
  friend class detail::Erased<Error, TypeErasedError>;
  explicit Error(TypeErasedError inner) : Erased(std::move(inner)) {}
};

// The outcome of a rewind before an attempt.
enum class RewindOutcome {
  // The request was used by an earlier attempt and no checkpoint can restore it.
  NotPossible,
  // The first attempt: the request is the one serialization made.
  NotNeeded,
  // The request was restored from the checkpoint.
  Restored,
};
void fmt_debug(::base::DebugFormatter& f, RewindOutcome outcome);

using Request = ::nxr_trelk_runtime_api::http::Request;
using Response = ::nxr_trelk_runtime_api::http::Response;
using OutputOrError = std::expected<Output, orchestrator::OrchestratorError<Error>>;
using CallResult = std::expected<Output, result::SdkError<Error, Response>>;

class InterceptorContext {
 public:
  // The input present; everything else absent; phase BeforeSerialization.
  explicit InterceptorContext(Input input) : input_(std::move(input)) {}
  InterceptorContext(InterceptorContext&&) noexcept = default;
  InterceptorContext& operator=(InterceptorContext&&) noexcept = default;

  const Input* input() const { return input_ ? &*input_ : nullptr; }
  Input* input_mut() { return input_ ? &*input_ : nullptr; }
  std::optional<Input> take_input() { return std::exchange(input_, std::nullopt); }

  void set_request(Request&& request) { request_ = std::move(request); }
  const Request* request() const { return request_ ? &*request_ : nullptr; }
  Request* request_mut() { return request_ ? &*request_ : nullptr; }
  std::optional<Request> take_request() { return std::exchange(request_, std::nullopt); }

  void set_response(Response&& response) { response_ = std::move(response); }
  const Response* response() const { return response_ ? &*response_ : nullptr; }
  Response* response_mut() { return response_ ? &*response_ : nullptr; }
  std::optional<Response> take_response() { return std::exchange(response_, std::nullopt); }

  // Stores the outcome, replacing any earlier one.
  void set_output_or_error(OutputOrError outcome) { output_or_error_ = std::move(outcome); }
  const OutputOrError* output_or_error() const { return output_or_error_ ? &*output_or_error_ : nullptr; }
  OutputOrError* output_or_error_mut() { return output_or_error_ ? &*output_or_error_ : nullptr; }
  // The outcome is present and is an error.
  bool is_failed() const { return output_or_error_ && !output_or_error_->has_value(); }

  Phase phase() const { return phase_; }
  const Request* request_checkpoint() const { return request_checkpoint_ ? &*request_checkpoint_ : nullptr; }

  // The phase steps, called by the orchestrator in this order. None checks the phase it leaves.
  void enter_serialization_phase();
  // Needs the request; replaces the checkpoint by a copy of it (none when its body cannot be
  // copied).
  void enter_before_transmit_phase();
  void enter_transmit_phase();
  void enter_before_deserialization_phase();
  void enter_deserialization_phase();
  void enter_after_deserialization_phase();

  // Replaces the checkpoint by a copy of the current request, or by none.
  void save_checkpoint();
  // Prepares the context for the next attempt (before every attempt, the first included). The
  // bag is not read.
  RewindOutcome rewind(const nxr_trelk_types::config_bag::ConfigBag& bag);

  // Records a failure as the outcome; the phase stays. A failure replacing another is logged.
  void fail(orchestrator::OrchestratorError<Error> error);

  // The call's result: the output, or the error mapped by the phase reached, with the last
  // response.
  CallResult finalize() &&;
  CallResult finalize_result(OutputOrError outcome) &&;

  // InterceptorContext { input: .., output_or_error: .., request: .., response: .., phase: .. }
  void fmt_debug(::base::DebugFormatter& f) const;

 private:
  void enter(Phase phase, std::string_view message);

  std::optional<Input> input_;
  std::optional<OutputOrError> output_or_error_;
  std::optional<Request> request_;
  std::optional<Response> response_;
  Phase phase_ = Phase::BeforeSerialization;
  bool attempted_ = false;
  std::optional<Request> request_checkpoint_;
};

}  // namespace nxr_trelk_runtime_api::client::interceptors::context
