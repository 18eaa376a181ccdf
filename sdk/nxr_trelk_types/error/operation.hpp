#pragma once
// The failures of building an operation's input (BuildError) and of serializing a request
// (SerializationError).

#include <string>
#include <string_view>
#include <variant>

#include "base/debug.hpp"
#include "base/error.hpp"
#include "nxr_trelk_types/date_time.hpp"

namespace nxr_trelk_types::error::operation {

class SerializationError {
 public:
  struct CannotSerializeUnknownVariant {
    std::string union_;
  };
  struct DateTimeFormatError {
    base::TypedBoxError<date_time::DateTimeFormatError> cause;
  };
  using Kind = std::variant<CannotSerializeUnknownVariant, DateTimeFormatError>;

  static SerializationError unknown_variant(std::string_view union_name) {
    return SerializationError(CannotSerializeUnknownVariant{std::string(union_name)});
  }
  SerializationError(date_time::DateTimeFormatError cause) : kind_(DateTimeFormatError{std::move(cause)}) {}

  const Kind& kind() const { return kind_; }
  std::string message() const;
  std::string to_string() const { return message(); }
  // The DateTimeFormatError, or null.
  const base::DynError* source() const;
  // SerializationError { kind: DateTimeFormatError { cause: ... } }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  explicit SerializationError(Kind kind) : kind_(std::move(kind)) {}
  Kind kind_;
};

class BuildError {
 public:
  struct InvalidField {
    std::string field;
    std::string details;
  };
  struct MissingField {
    std::string field;
    std::string details;
  };
  struct Other {
    // Explicit: a BuildError must not count as convertible to one of its own kinds.
    explicit Other(base::BoxError e) : error(std::move(e)) {}
    base::BoxError error;
  };
  using Kind = std::variant<InvalidField, MissingField, base::TypedBoxError<SerializationError>, Other>;

  static BuildError invalid_field(std::string_view field, std::string details) {
    return BuildError(InvalidField{std::string(field), std::move(details)});
  }
  static BuildError missing_field(std::string_view field, std::string details) {
    return BuildError(MissingField{std::string(field), std::move(details)});
  }
  static BuildError other(base::BoxError error) { return BuildError(Other(std::move(error))); }
  BuildError(SerializationError error) : kind_(base::TypedBoxError<SerializationError>(std::move(error))) {}

  const Kind& kind() const { return kind_; }
  // "invalid field in input: f (details: d)", "f was missing: d", "failed to serialize input",
  // "error during request construction".
  std::string message() const;
  std::string to_string() const { return message(); }
  // The serialization error or the wrapped error, or null.
  const base::DynError* source() const;
  // BuildError { kind: MissingField { field: "f", details: "d" } }
  void fmt_debug(base::DebugFormatter& f) const;

 private:
  explicit BuildError(Kind kind) : kind_(std::move(kind)) {}
  Kind kind_;
};

}  // namespace nxr_trelk_types::error::operation

BASE_FMT_DISPLAY(nxr_trelk_types::error::operation::SerializationError);
BASE_FMT_DISPLAY(nxr_trelk_types::error::operation::BuildError);
