#include "kiv_ipc/send_message.hpp"

#include "base/log.hpp"
#include "kiv_proto/debug.hpp"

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

std::expected<void, SendError> finish(const boost::system::error_code& ec, const google::protobuf::Message& message) {
  if (ec) return std::unexpected(SendError(base::IoError::from_error_code(ec)));
  KIV_TRACE({{"message", kiv_proto::message_debug_string(message)}}, "Sent message");
  return {};
}

}  // namespace detail

}  // namespace kiv_ipc::send_message
