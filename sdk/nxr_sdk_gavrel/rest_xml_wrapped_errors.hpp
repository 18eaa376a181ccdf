#pragma once
// The token service's XML error documents:
//
//   <ErrorResponse><Error><Code>ExpiredTokenException</Code><Message>M</Message></Error></ErrorResponse>
//
// parse_error_metadata reads code and message from any root (the last value of each wins);
// error_scope finds the first "Error" directly under an "ErrorResponse" root for the exception
// readers. Element names are compared by their local part.

#include <expected>
#include <string_view>

#include "nxr_trelk_types/error/metadata.hpp"
#include "nxr_trelk_xml/decode.hpp"

namespace nxr_sdk_gavrel::rest_xml_wrapped_errors {

using nxr_trelk_xml::decode::Document;
using nxr_trelk_xml::decode::ScopedDecoder;
using nxr_trelk_xml::decode::XmlDecodeError;

std::expected<nxr_trelk_types::error::metadata::Builder, XmlDecodeError> parse_error_metadata(std::string_view body);

std::expected<ScopedDecoder, XmlDecodeError> error_scope(Document& doc);

}  // namespace nxr_sdk_gavrel::rest_xml_wrapped_errors
