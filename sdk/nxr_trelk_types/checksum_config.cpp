#include "nxr_trelk_types/checksum_config.hpp"

#include <fmt/format.h>

namespace nxr_trelk_types::checksum_config {

namespace {

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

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
  if (equals_ignore_case(text, "when_supported")) return RequestChecksumCalculation::WhenSupported;
  if (equals_ignore_case(text, "when_required")) return RequestChecksumCalculation::WhenRequired;
  return std::unexpected(UnknownRequestChecksumCalculationError(std::string(text)));
}

std::expected<ResponseChecksumValidation, UnknownResponseChecksumValidationError> parse_response_checksum_validation(
    std::string_view text) {
  if (equals_ignore_case(text, "when_supported")) return ResponseChecksumValidation::WhenSupported;
  if (equals_ignore_case(text, "when_required")) return ResponseChecksumValidation::WhenRequired;
  return std::unexpected(UnknownResponseChecksumValidationError(std::string(text)));
}

}  // namespace nxr_trelk_types::checksum_config
