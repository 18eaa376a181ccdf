#pragma once
// The failures of a page's API envelope before or around its handler: undecodable text, a
// request without an id, and the dispatcher's time limit. Their texts reach the page in `error`
// replies.

#include <string>
#include <utility>
#include <variant>

#include "base/base64.hpp"
#include "base/debug.hpp"
#include "kiv_proto/kiv_message.hpp"

namespace kiv_desktop_api::error {

class Error {
 public:
  enum class Kind { Base64Decode, ProtoDecode, Timeout, NoMessageId };

  explicit Error(base::base64::DecodeError e) : kind_(Kind::Base64Decode), source_(std::move(e)) {}
  explicit Error(kiv_proto::ProtobufDecodeError e) : kind_(Kind::ProtoDecode), source_(std::move(e)) {}
  static Error timeout() { return Error(Kind::Timeout); }
  static Error no_message_id() { return Error(Kind::NoMessageId); }

  Kind kind() const { return kind_; }

  // "Failed to decode base64: …", "Failed to decode message: …", "timeout", "no message id"
  std::string message() const;
  std::string to_string() const { return message(); }
  // The variant name, with the inner error's debug form for the decode failures.
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  explicit Error(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::variant<std::monostate, base::base64::DecodeError, kiv_proto::ProtobufDecodeError> source_;
};

}  // namespace kiv_desktop_api::error

BASE_FMT_DISPLAY(kiv_desktop_api::error::Error);
