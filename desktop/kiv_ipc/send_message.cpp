/*
 * Holds the parts of sending that do not depend on the stream type. The send_message template
 * calls encode before it writes anything and stops if that fails; after the write, finish turns
 * the error code into the result.
 */
#include "kiv_ipc/send_message.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <string>

#include "base/log.hpp"

namespace kiv_ipc::send_message {

constexpr std::string_view log_target = "kiv_ipc::send_message";

namespace detail {

std::expected<kiv_proto::Bytes, SendError> encode(const google::protobuf::Message& message) {
  auto frame = kiv_proto::encode_kiv_protobuf(message);
  if (!frame) {
    KIV_ERROR({{"err", frame.error()}}, "Failed to encode message");
    return std::unexpected(SendError(std::move(frame).error()));
  }
  return std::move(*frame);
}

namespace {

// The message's "id" field when it has an integer one that is set; "-" otherwise.
std::string message_id(const google::protobuf::Message& message) {
  using google::protobuf::FieldDescriptor;
  const FieldDescriptor* field = message.GetDescriptor()->FindFieldByName("id");
  // The singular getters below must not be called on a repeated field; protobuf treats that as a
  // fatal error.
  if (!field || field->is_repeated()) return "-";
  const auto* reflection = message.GetReflection();
  // HasField is false for a zero in a field without presence, so such fields skip this test and an
  // id of 0 is logged as 0.
  if (field->has_presence() && !reflection->HasField(message, field)) return "-";
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: return std::to_string(reflection->GetInt32(message, field));
    case FieldDescriptor::CPPTYPE_INT64: return std::to_string(reflection->GetInt64(message, field));
    case FieldDescriptor::CPPTYPE_UINT32: return std::to_string(reflection->GetUInt32(message, field));
    case FieldDescriptor::CPPTYPE_UINT64: return std::to_string(reflection->GetUInt64(message, field));
    default: return "-";
  }
}

}  // namespace

std::expected<void, SendError> finish(const boost::system::error_code& ec, const google::protobuf::Message& message,
                                      std::size_t frame_size) {
  // Returning here keeps the trace line for frames that were written whole.
  if (ec) return std::unexpected(SendError(base::IoError::from_error_code(ec)));
  // Only what the reply is, never its text: a reply can carry the user's shell environment.
  KIV_TRACE({{"kind", message.GetDescriptor()->full_name()}, {"id", message_id(message)}, {"size", frame_size}},
            "Sent message");
  return {};
}

}  // namespace detail

}  // namespace kiv_ipc::send_message
