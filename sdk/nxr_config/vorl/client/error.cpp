#include "nxr_config/vorl/client/error.hpp"

namespace nxr_config::vorl::client::error {

namespace {

// The one-field record a variant holds: Name { field: .. }.
template <class T>
struct Record {
  std::string_view name;
  std::string_view field;
  const T& value;
  void fmt_debug(base::DebugFormatter& f) const { f.debug_struct(name).field(field, value).finish(); }
};

template <class T>
void variant(base::DebugFormatter& f, std::string_view name, std::string_view field, const T& value) {
  f.debug_tuple(name).field(Record<T>{name, field, value}).finish();
}

}  // namespace

VorlError VorlError::error_response(Response raw) { return VorlError(std::move(raw)); }

std::string VorlError::message() const {
  switch (kind_) {
    case Kind::FailedToLoadToken: return "failed to load VORL session token";
    case Kind::ErrorResponse:
      return "error response from VORL (code: " + std::to_string(raw_->status().as_u16()) + "). " + base::debug_string(*raw_);
    case Kind::IoError: return "an IO error occurred communicating with VORL";
    case Kind::Unexpected: return "an unexpected error occurred communicating with VORL";
  }
  return {};
}

void VorlError::fmt_debug(base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::FailedToLoadToken: variant(f, "FailedToLoadToken", "source", *source_); return;
    case Kind::ErrorResponse: variant(f, "ErrorResponse", "raw", *raw_); return;
    case Kind::IoError: variant(f, "IoError", "source", *source_); return;
    case Kind::Unexpected: variant(f, "Unexpected", "source", *source_); return;
  }
}

std::string InnerVorlError::message() const {
  return kind_ == Kind::BadStatus ? "failing status code returned from VORL" : "VORL did not return valid UTF-8";
}

std::string InvalidEndpointMode::message() const {
  return "`" + mode_ + "` is not a valid endpoint mode. Valid values are [`IPv4`, `IPv6`]";
}

std::string BuildError::message() const {
  return std::string("failed to build VORL client: ") +
         (kind_ == Kind::InvalidEndpointMode ? "invalid endpoint mode" : "invalid URI");
}

void BuildError::fmt_debug(base::DebugFormatter& f) const {
  struct KindDebug {
    const BuildError& e;
    void fmt_debug(base::DebugFormatter& f) const {
      f.debug_tuple(e.kind_ == Kind::InvalidEndpointMode ? "InvalidEndpointMode" : "InvalidEndpointUri").field(e.source_).finish();
    }
  };
  f.debug_struct("BuildError").field("kind", KindDebug{*this}).finish();
}

}  // namespace nxr_config::vorl::client::error
