/*
 * Appends JSON to a string owned by the caller, through small writers that each hold a pointer to
 * it. Since all of them append at the same end, calls must follow document order: a nested object
 * or array is finished before its parent continues, and the string must outlive the writers.
 */
#include "nxr_trelk_json/serialize.hpp"

#include <cmath>

#include "nxr_trelk_json/escape.hpp"

namespace nxr_trelk_json::serialize {

using nxr_trelk_types::Number;

void JsonValueWriter::string(std::string_view value) {
  output_->push_back('"');
  escape::append_escaped(*output_, value);
  output_->push_back('"');
}

void JsonValueWriter::string_unchecked(std::string_view value) {
  output_->push_back('"');
  output_->append(value);
  output_->push_back('"');
}

void JsonValueWriter::number(const Number& value) {
  nxr_trelk_types::primitive::Encoder encoder(value);
  std::string_view text = encoder.encode();
  // JSON has no literal for NaN or the infinities, so their words go out quoted; they contain
  // nothing to escape.
  if (const auto* f = std::get_if<Number::Float>(&value.value()); f != nullptr && !std::isfinite(f->value)) {
    string_unchecked(text);
  } else {
    output_->append(text);
  }
}

std::expected<void, nxr_trelk_types::date_time::DateTimeFormatError> JsonValueWriter::date_time(
    const nxr_trelk_types::date_time::DateTime& value, nxr_trelk_types::date_time::TimestampFormat format) {
  auto text = value.fmt(format);
  // Nothing has been appended yet, but a key started by the caller is already in the output
  // without a value.
  if (!text) return std::unexpected(std::move(text).error());
  if (format == nxr_trelk_types::date_time::TimestampFormat::EpochSeconds) {
    output_->append(*text);
  } else {
    string(*text);
  }
  return {};
}

JsonObjectWriter JsonValueWriter::start_object() { return JsonObjectWriter(*output_); }
JsonArrayWriter JsonValueWriter::start_array() { return JsonArrayWriter(*output_); }

JsonObjectWriter::JsonObjectWriter(std::string& output) : output_(&output) { output_->push_back('{'); }

JsonValueWriter JsonObjectWriter::key(std::string_view name) {
  if (has_entries_) output_->push_back(',');
  // Set as soon as a key starts, so the next call writes the comma.
  has_entries_ = true;
  output_->push_back('"');
  escape::append_escaped(*output_, name);
  output_->append("\":");
  return JsonValueWriter(*output_);
}

JsonArrayWriter::JsonArrayWriter(std::string& output) : output_(&output) { output_->push_back('['); }

void JsonArrayWriter::comma_delimit() {
  if (has_entries_) output_->push_back(',');
  has_entries_ = true;
}

JsonValueWriter JsonArrayWriter::value() {
  comma_delimit();
  return JsonValueWriter(*output_);
}

}  // namespace nxr_trelk_json::serialize
