#pragma once
// ErrorMetadata: the service's error code, message and extra values, filled by the error
// parsers of the generated clients from an error response.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/debug.hpp"

namespace nxr_trelk_types::error::metadata {

class Builder;

class ErrorMetadata {
 public:
  using Extras = std::map<std::string, std::string>;

  static Builder builder();

  std::optional<std::string_view> code() const { return view(code_); }
  std::optional<std::string_view> message() const { return view(message_); }
  // An extra value by key ("nxr_request_id" holds the response's request id).
  std::optional<std::string_view> extra(std::string_view key) const;
  const std::optional<Extras>& extras() const { return extras_; }

  // Error { code: "ThrottlingException", message: "slow down", nxr_request_id: "abc" }, or
  // "Error" alone when nothing is set.
  std::string to_string() const;
  // ErrorMetadata { code: Some("..."), message: None, extras: None }
  void fmt_debug(base::DebugFormatter& f) const;
  bool operator==(const ErrorMetadata&) const = default;

 private:
  friend class Builder;
  static std::optional<std::string_view> view(const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
  }
  std::optional<std::string> code_;
  std::optional<std::string> message_;
  std::optional<Extras> extras_;
};

class Builder {
 public:
  Builder& code(std::string code) {
    code_ = std::move(code);
    return *this;
  }
  Builder& message(std::string message) {
    message_ = std::move(message);
    return *this;
  }
  // Inserts or replaces an extra value.
  Builder& custom(std::string key, std::string value);
  ErrorMetadata build();

 private:
  std::optional<std::string> code_;
  std::optional<std::string> message_;
  std::optional<ErrorMetadata::Extras> extras_;
};

inline Builder ErrorMetadata::builder() { return Builder(); }

// What every generated operation error offers.
class ProvideErrorMetadata {
 public:
  virtual ~ProvideErrorMetadata() = default;
  virtual const ErrorMetadata& meta() const = 0;
  std::optional<std::string_view> code() const { return meta().code(); }
  std::optional<std::string_view> error_message() const { return meta().message(); }
};

// Error metadata as an error value (the cause of an unhandled service error): shown as its
// display text, with no cause of its own.
class MetadataError {
 public:
  explicit MetadataError(ErrorMetadata meta) : meta_(std::move(meta)) {}
  const ErrorMetadata& meta() const { return meta_; }
  std::string message() const { return meta_.to_string(); }
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const { meta_.fmt_debug(f); }

 private:
  ErrorMetadata meta_;
};

}  // namespace nxr_trelk_types::error::metadata

BASE_FMT_DISPLAY(nxr_trelk_types::error::metadata::ErrorMetadata);
