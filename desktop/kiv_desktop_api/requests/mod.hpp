#pragma once
// What every request handler gives: a reply submessage, or a request error whose text the
// dispatcher sends as `error`.
//
//   co_return RequestResultImpl::success();              // success = true
//   co_return RequestResultImpl::error("No path provided");  // a failure the handler worded
//   co_return std::unexpected(Error::from_std(io_error));  // the cause's own text

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "kiv_proto/kiv.pb.h"

namespace kiv_desktop_api::requests {

class Error {
 public:
  enum class Kind { Custom, WithContext, Std };

  // A plain or formatted message.
  static Error custom(std::string message) { return Error(Kind::Custom, std::move(message), nullptr, {}); }
  // An optional message around an inner request error.
  static Error with_context(std::optional<std::string> message, Error inner) {
    return Error(Kind::WithContext, std::move(message), std::make_shared<const Error>(std::move(inner)), {});
  }
  // Any error, shown by its own display text.
  static Error from_std(base::Error e) {
    return with_context(std::nullopt, Error(Kind::Std, std::nullopt, nullptr, std::move(e)));
  }
  template <base::DisplayError E>
    requires(!std::is_same_v<std::remove_cvref_t<E>, base::Error>)
  static Error from_std(const E& e) {
    return from_std(base::Error::from(e));
  }

  Kind kind() const { return kind_; }
  // The message for Custom; for WithContext its message, else the inner error's text; for Std
  // the wrapped error's text.
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  Error(Kind kind, std::optional<std::string> message, std::shared_ptr<const Error> inner, base::Error std_error)
      : kind_(kind), message_(std::move(message)), inner_(std::move(inner)), std_(std::move(std_error)) {}

  Kind kind_;
  std::optional<std::string> message_;
  std::shared_ptr<const Error> inner_;
  base::Error std_;
};

// A reply submessage (a ServerOriginatedMessage with its submessage set and no id), or the
// request error.
using RequestResult = std::expected<::kiv::ServerOriginatedMessage, Error>;

// The two common answers.
struct RequestResultImpl {
  // `success`, always true.
  static RequestResult success();
  // `error` with the text.
  static RequestResult error(std::string text);
};

}  // namespace kiv_desktop_api::requests

BASE_FMT_DISPLAY(kiv_desktop_api::requests::Error);
