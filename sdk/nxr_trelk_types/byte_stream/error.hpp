#pragma once
// The error of byte-stream reads.

#include <optional>
#include <string>
#include <variant>

#include "base/debug.hpp"
#include "base/error.hpp"

namespace nxr_trelk_types::byte_stream::error {

struct ErrorKind {
  struct OffsetLargerThanFileSize {};
  struct LengthLargerThanFileSizeMinusReadOffset {};
  struct IoError {
    base::IoError error;
  };
  struct StreamingError {
    base::BoxError error;
  };
  using Value = std::variant<OffsetLargerThanFileSize, LengthLargerThanFileSizeMinusReadOffset, IoError, StreamingError>;

  Value value;
};

class Error {
 public:
  explicit Error(ErrorKind kind);
  static Error streaming(base::BoxError error) { return Error(ErrorKind{ErrorKind::StreamingError{std::move(error)}}); }

  const ErrorKind& kind() const { return kind_; }
  // "offset must be less than or equal to file size but was greater than",
  // "`Length::Exact` was larger than file size minus read offset", "IO error", "streaming error".
  std::string message() const;
  std::string to_string() const { return message(); }
  // The I/O or streaming error, or null.
  const base::DynError* source() const;
  // Error { kind: IoError(...) }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  ErrorKind kind_;
  std::optional<base::BoxError> io_source_;  // the I/O error as a link of a chain
};

}  // namespace nxr_trelk_types::byte_stream::error

BASE_FMT_DISPLAY(nxr_trelk_types::byte_stream::error::Error);
