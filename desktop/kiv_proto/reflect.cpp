#include "kiv_proto/reflect.hpp"

#include <google/protobuf/message.h>

namespace kiv_proto::reflect {

std::expected<void, KivMessageDecodeError> decode_reflective(KivMessageType type,
                                                             std::span<const std::uint8_t>,
                                                             google::protobuf::Message&) {
  if (type == KivMessageType::Json) {
    return std::unexpected(KivMessageDecodeError::json("JSON bodies are not decoded yet", std::nullopt));
  }
  return std::unexpected(KivMessageDecodeError::message_pack("MessagePack bodies are not decoded yet"));
}

}  // namespace kiv_proto::reflect
