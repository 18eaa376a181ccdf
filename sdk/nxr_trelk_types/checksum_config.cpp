#include "nxr_trelk_types/checksum_config.hpp"

#include <fmt/format.h>

#include "base/ascii.hpp"

namespace nxr_trelk_types::checksum_config {

namespace {

using base::eq_ignore_ascii_case;

std::string unknown(std::string_view setting, const std::string& value) {
  return fmt::format("unknown {} value \"{}\", please pass a known name (\"when_supported\", \"when_required\")", setting,
                     value);
}

}  // namespace

std::string UnknownRequestChecksumCalculationError::message() const {
  return unknown("request_checksum_calculation", value_);
}

std::string UnknownResponseChecksumValidationError::message() const {
  return unknown("response_checksum_validation", value_);
}

std::expected<RequestChecksumCalculation, UnknownRequestChecksumCalculationError> parse_request_checksum_calculation(
    std::string_view text) {
  if (eq_ignore_ascii_case(text, "when_supported")) return RequestChecksumCalculation::WhenSupported;
  if (eq_ignore_ascii_case(text, "when_required")) return RequestChecksumCalculation::WhenRequired;
  return std::unexpected(UnknownRequestChecksumCalculationError(std::string(text)));
}

std::expected<ResponseChecksumValidation, UnknownResponseChecksumValidationError> parse_response_checksum_validation(
    std::string_view text) {
  if (eq_ignore_ascii_case(text, "when_supported")) return ResponseChecksumValidation::WhenSupported;
  if (eq_ignore_ascii_case(text, "when_required")) return ResponseChecksumValidation::WhenRequired;
  return std::unexpected(UnknownResponseChecksumValidationError(std::string(text)));
}

}  // namespace nxr_trelk_types::checksum_config
