#pragma once
// Writing one message as one protobuf frame.
//
//   auto sent = co_await send_message::send_message(stream, reply);   // expected<void, SendError>
//
// The stream is any writable stream: a Unix stream socket, the write half of a split one, or a
// BufferedReader. The whole frame is written, continuing after partial writes; bytes already
// written stay written when a write fails. Nothing is flushed afterwards (sockets have nothing
// to flush). The stream and the message are borrowed until the operation ends, and only one
// send may run on a stream at a time.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cstddef>
#include <expected>

#include "base/awaitable.hpp"
#include "base/error.hpp"
#include "kiv_ipc/error.hpp"
#include "kiv_proto/kiv_message.hpp"

namespace google::protobuf {
class Message;
}

namespace kiv_ipc::send_message {

template <class S>
concept SendMessage = requires(S& stream, boost::asio::const_buffer buffer) {
  stream.async_write_some(buffer, boost::asio::use_awaitable);
};

namespace detail {
// The frame, or the encode error (logged).
std::expected<kiv_proto::Bytes, SendError> encode(const google::protobuf::Message& message);
// The outcome of the write: success (logged with the message's kind, id and frame size, never its
// contents) or the I/O error.
std::expected<void, SendError> finish(const boost::system::error_code& ec, const google::protobuf::Message& message,
                                      std::size_t frame_size);
}  // namespace detail

template <SendMessage S>
base::awaitable<std::expected<void, SendError>> send_message(S& stream, const google::protobuf::Message& message) {
  auto frame = detail::encode(message);
  if (!frame) co_return std::expected<void, SendError>(std::unexpect, std::move(frame).error());
  auto [ec, written] = co_await boost::asio::async_write(stream, boost::asio::buffer(frame->data(), frame->size()),
                                                         boost::asio::as_tuple(boost::asio::use_awaitable));
  (void)written;
  co_return detail::finish(ec, message, frame->size());
}

}  // namespace kiv_ipc::send_message
