#pragma once
// The checksum settings of the shared configuration: "when_supported" and "when_required".

#include <expected>
#include <string>
#include <string_view>

#include "base/debug.hpp"

namespace nxr_trelk_types::checksum_config {

enum class RequestChecksumCalculation { WhenSupported, WhenRequired };
enum class ResponseChecksumValidation { WhenSupported, WhenRequired };

class UnknownRequestChecksumCalculationError {
 public:
  explicit UnknownRequestChecksumCalculationError(std::string value) : value_(std::move(value)) {}
  const std::string& value() const { return value_; }
  // unknown request_checksum_calculation value "x", please pass a known name ("when_supported", "when_required")
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("UnknownRequestChecksumCalculationError").field("request_checksum_calculation", value_).finish();
  }

 private:
  std::string value_;
};

class UnknownResponseChecksumValidationError {
 public:
  explicit UnknownResponseChecksumValidationError(std::string value) : value_(std::move(value)) {}
  const std::string& value() const { return value_; }
  std::string message() const;
  std::string to_string() const { return message(); }
  void fmt_debug(base::DebugFormatter& f) const {
    f.debug_struct("UnknownResponseChecksumValidationError").field("response_checksum_validation", value_).finish();
  }

 private:
  std::string value_;
};

// The whole text, ASCII letters in any case.
std::expected<RequestChecksumCalculation, UnknownRequestChecksumCalculationError> parse_request_checksum_calculation(
    std::string_view text);
std::expected<ResponseChecksumValidation, UnknownResponseChecksumValidationError> parse_response_checksum_validation(
    std::string_view text);

}  // namespace nxr_trelk_types::checksum_config

BASE_FMT_DISPLAY(nxr_trelk_types::checksum_config::UnknownRequestChecksumCalculationError);
BASE_FMT_DISPLAY(nxr_trelk_types::checksum_config::UnknownResponseChecksumValidationError);
