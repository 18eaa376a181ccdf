/*
 * Turns an Error into the text a page sees or into its debug form, choosing by kind_ and reading
 * the inner error from source_ for the two decode failures.
 */
#include "kiv_desktop_api/error.hpp"

namespace kiv_desktop_api::error {

std::string Error::message() const {
  switch (kind_) {
    // std::get throws on a mismatched alternative; the constructors set kind_ and source_
    // together, which keeps this pairing valid.
    case Kind::Base64Decode: return "Failed to decode base64: " + std::get<base::base64::DecodeError>(source_).message();
    case Kind::ProtoDecode: return "Failed to decode message: " + std::get<kiv_proto::ProtobufDecodeError>(source_).message();
    case Kind::Timeout: return "timeout";
    case Kind::NoMessageId: return "no message id";
  }
  return {};
}

void Error::fmt_debug(base::DebugFormatter& f) const {
  switch (kind_) {
    case Kind::Base64Decode:
      f.debug_tuple("Base64Decode").field(std::get<base::base64::DecodeError>(source_)).finish();
      return;
    case Kind::ProtoDecode:
      f.debug_tuple("ProtoDecode").field(std::get<kiv_proto::ProtobufDecodeError>(source_)).finish();
      return;
    case Kind::Timeout: f.write("Timeout"); return;
    case Kind::NoMessageId: f.write("NoMessageId"); return;
  }
}

}  // namespace kiv_desktop_api::error
