#pragma once
// A byte stream with a receive buffer from which whole frames are cut and decoded.
//
//   auto reader = co_await BufferedReader<UnixStream>::connect_timeout(path, 3s);
//   auto msg = co_await reader->recv_message<local::LocalMessage>();
//   if (!msg) ...                 // RecvError
//   else if (!*msg) ...           // the peer closed the stream between frames
//   co_await send_message::send_message(*reader, reply);   // writes go straight to the stream
//
// Frames of all three body types (protobuf, JSON, MessagePack) are received. A receive that is
// abandoned while it waits for data (a time limit, a stop signal raced against it) loses
// nothing: the bytes already read stay buffered for the next call, and cutting a frame out and
// decoding it happen without waiting, so a frame is never half consumed.
//
// One receive at a time, and one send at a time, per reader.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/awaitable.hpp"
#include "base/byte_budget.hpp"
#include "base/time.hpp"
#include "kiv_ipc/error.hpp"
#include "kiv_ipc/recv_message.hpp"
#include "kiv_ipc/unix_socket.hpp"

namespace kiv_ipc::buffered_reader {

template <class T>
class BufferedReader {
 public:
  using executor_type = typename T::executor_type;

  // Wraps a stream (a connected socket, or the read half of one) with an empty buffer.
  explicit BufferedReader(T inner) : inner_(std::move(inner)) {}

  // Connects to a socket under a time limit (unix_socket::socket_connect_timeout).
  static base::awaitable<std::expected<BufferedReader, ConnectError>> connect_timeout(std::filesystem::path socket,
                                                                                      base::Duration timeout)
    requires std::same_as<T, unix_socket::UnixStream>
  {
    auto stream = co_await unix_socket::socket_connect_timeout(std::move(socket), timeout);
    if (!stream) co_return std::unexpected(std::move(stream).error());
    co_return BufferedReader(std::move(*stream));
  }

  T& inner() { return inner_; }
  const T& inner() const { return inner_; }
  const recv_message::ReceiveBuffer& buffer() const { return buffer_; }

  // One message of type M, nothing when the peer closed the stream between frames, or an error.
  // A stream that ends inside a frame gives an I/O error of the kind unexpected-end-of-file and
  // leaves the partial frame in the buffer.
  template <class M>
  base::awaitable<recv_message::RecvResult<M>> recv_message() {
    M out;
    for (;;) {
      auto step = buffer_.next_message(out);
      if (!step || *step) frame_done();
      if (!step) co_return std::unexpected(std::move(step).error());
      if (*step) co_return std::optional<M>(std::move(out));
      // An ended stream stays ended. It is not read again: the reactor reports the end of a
      // stream once, and a second read would wait for an event that never comes.
      if (!ended_) {
        // A large frame is read only with room for it in the process-wide budget, into a buffer
        // of its exact size. The bytes stay held while the receive waits for more of the frame,
        // across receives cut short.
        if (auto length = buffer_.frame_length(); length && *length > recv_message::BUDGETED_FRAME_SIZE) {
          if (!held_) {
            auto acquire = recv_message::frame_budget().acquire(*length);
            held_.emplace(co_await std::move(acquire));
          }
          buffer_.reserve(*length);
        }
        auto space = buffer_.prepare();
        auto [ec, n] = co_await inner_.async_read_some(boost::asio::buffer(space.data(), space.size()),
                                                       boost::asio::as_tuple(boost::asio::use_awaitable));
        buffer_.commit(n);
        if (ec && ec != boost::asio::error::eof) co_return std::unexpected(RecvError(base::IoError::from_error_code(ec)));
        if (!ec) continue;
        ended_ = true;
      }
      frame_done();
      if (buffer_.empty()) co_return std::optional<M>();
      co_return std::unexpected(RecvError(base::IoError::from_kind(base::IoErrorKind::UnexpectedEof)));
    }
  }

  // Writes go straight to the stream, so a reader over a whole socket can send as well.
  executor_type get_executor() { return inner_.get_executor(); }
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return inner_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  // A frame was cut out (or refused): a large buffer goes back, and then what was held of the
  // budget for it, so the reader let in next does not fill its buffer while this one still holds
  // its own.
  void frame_done() {
    buffer_.shrink();
    held_.reset();
  }

  T inner_;
  recv_message::ReceiveBuffer buffer_;
  std::optional<base::ByteBudget::Held> held_;
  bool ended_ = false;
};

}  // namespace kiv_ipc::buffered_reader

namespace kiv_ipc {
using buffered_reader::BufferedReader;
using unix_socket::UnixStream;
}  // namespace kiv_ipc
