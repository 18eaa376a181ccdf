/*
 * Gathers the failures of several modules into one type, as a kind plus a payload. Each wrapped
 * error type has a constructor that sets both together, and the factories cover the kinds that
 * hold only text or nothing.
 */
#pragma once
// The error through which the callers of the HTTP operations report failures.

#include <optional>
#include <string>
#include <variant>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "kiv_request/cardo.hpp"
#include "kiv_request/http.hpp"
#include "kiv_settings/error.hpp"
#include "kiv_util/directories.hpp"
#include "base/url.hpp"

namespace kiv_request::error {

class Error {
 public:
  enum class Kind { HttpClient, Serialization, Io, Dir, Settings, NoClient, NoToken, UrlParseError, Cardo };

  // These constructors are not explicit, so a function returning Error can return a wrapped error
  // directly.
  Error(HttpError e) : kind_(Kind::HttpClient), payload_(std::move(e)) {}
  Error(base::IoError e) : kind_(Kind::Io), payload_(std::move(e)) {}
  Error(kiv_util::directories::DirectoryError e) : kind_(Kind::Dir), payload_(e) {}
  Error(kiv_settings::Error e) : kind_(Kind::Settings), payload_(std::move(e)) {}
  Error(base::UrlError e) : kind_(Kind::UrlParseError), payload_(e) {}
  Error(cardo::CardoError e) : kind_(Kind::Cardo), payload_(std::move(e)) {}
  // A JSON error, given by its text.
  static Error serialization(std::string json_error) { return Error(Kind::Serialization, std::move(json_error)); }
  static Error no_client() { return Error(Kind::NoClient); }
  static Error no_token() { return Error(Kind::NoToken); }

  Kind kind() const { return kind_; }
  // The payload of that type, or null.
  template <class T>
  const T* get_if() const {
    // Asking for std::string also succeeds for no_client and no_token, with an empty text, so use
    // kind to tell those apart.
    return std::get_if<T>(&payload_);
  }

  std::string message() const;
  std::string to_string() const { return message(); }
  std::optional<base::Error> source() const;
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  // Private, so that outside code cannot pair a kind with the wrong payload.
  explicit Error(Kind kind, std::string text = {}) : kind_(kind), payload_(std::move(text)) {}
  Kind kind_;
  // Each type may appear only once, because get_if looks the payload up by type.
  std::variant<std::string, HttpError, base::IoError, kiv_util::directories::DirectoryError, kiv_settings::Error, base::UrlError,
               cardo::CardoError>
      payload_;
};

}  // namespace kiv_request::error

BASE_FMT_DISPLAY(kiv_request::error::Error);
