#pragma once
// Reflective decoding of JSON and MessagePack frame bodies through the descriptor pool.

#include <cstdint>
#include <expected>
#include <span>

#include "kiv_proto/kiv_message.hpp"

namespace kiv_proto::reflect {

// Decodes a JSON or MessagePack body into `out`, looking its type up in the descriptor pool by
// its full name.
std::expected<void, KivMessageDecodeError> decode_reflective(KivMessageType type,
                                                             std::span<const std::uint8_t> body,
                                                             google::protobuf::Message& out);

}  // namespace kiv_proto::reflect
