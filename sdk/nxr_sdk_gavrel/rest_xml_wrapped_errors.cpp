/*
 * Reads error bodies at two levels of strictness. The metadata pass parses the body itself and
 * gathers code and message, failing only on unreadable XML or text. The exception pass advances
 * the caller's Document to the matching element and returns a decoder positioned there.
 */
#include "nxr_sdk_gavrel/rest_xml_wrapped_errors.hpp"

namespace nxr_sdk_gavrel::rest_xml_wrapped_errors {

std::expected<nxr_trelk_types::error::metadata::Builder, XmlDecodeError> parse_error_metadata(std::string_view body) {
  auto doc = Document::try_from(body);
  if (!doc) return std::unexpected(std::move(doc).error());
  auto root = doc->root_element();
  if (!root) return std::unexpected(std::move(root).error());
  nxr_trelk_types::error::metadata::Builder builder;
  while (auto child = root->next_tag()) {
    // Other children are skipped, so a document without any Error gives an empty builder, not a
    // failure.
    if (!child->start_el().matches("Error")) continue;
    while (auto field = child->next_tag()) {
      const bool code = field->start_el().matches("Code");
      if (!code && !field->start_el().matches("Message")) continue;
      auto text = nxr_trelk_xml::decode::try_data(*field);
      if (!text) return std::unexpected(std::move(text).error());
      if (code) {
        builder.code(std::move(*text).into_string());
      } else {
        builder.message(std::move(*text).into_string());
      }
    }
  }
  return builder;
}

std::expected<ScopedDecoder, XmlDecodeError> error_scope(Document& doc) {
  auto root = doc.next_start_element();
  if (!root) return std::unexpected(XmlDecodeError::custom("no root found searching for an Error"));
  if (!root->matches("ErrorResponse")) return std::unexpected(XmlDecodeError::custom("expected ErrorResponse as root"));
  while (auto el = doc.next_start_element()) {
    // Depth counts from the root at 0: in ErrorResponse, X, Error the inner element has depth 2
    // and is passed over.
    if (el->matches("Error") && el->depth() == 1) return ScopedDecoder(doc, std::move(*el));
  }
  return std::unexpected(XmlDecodeError::custom("no error found inside of ErrorResponse"));
}

}  // namespace nxr_sdk_gavrel::rest_xml_wrapped_errors
