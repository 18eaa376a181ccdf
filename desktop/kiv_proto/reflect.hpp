#pragma once
// Reflective decoding of JSON and MessagePack frame bodies through the descriptor pool.

#include <cstdint>
#include <expected>
#include <span>

#include "kiv_proto/kiv_message.hpp"

#include <string>

namespace google::protobuf {
class Descriptor;
}

namespace kiv_proto::reflect {

// The protobuf binary form of a JSON or MessagePack body read as the message type `d` (a type of
// the descriptor pool): the mapping without the final decode.
std::expected<std::string, KivMessageDecodeError> to_protobuf(KivMessageType type,
                                                               std::span<const std::uint8_t> body,
                                                               const google::protobuf::Descriptor& d);

// Decodes a JSON or MessagePack body into `out`, looking its type up in the descriptor pool by
// its full name.
std::expected<void, KivMessageDecodeError> decode_reflective(KivMessageType type,
                                                             std::span<const std::uint8_t> body,
                                                             google::protobuf::Message& out);

}  // namespace kiv_proto::reflect
