#pragma once
// Cutting framed messages out of a receive buffer.
//
// ReceiveBuffer holds the bytes read from a stream but not yet consumed, the oldest first. A
// frame is parsed and its body decoded in place at the front. Consumed bytes are dropped
// from the front by moving an offset, so reading n frames costs O(n) however many arrive in one
// read. The space at the front is reused when the buffer fills up with no more than half of it
// live; otherwise the buffer doubles (by at least 64 bytes).
//
// BufferedReader (buffered_reader.hpp) reads into it and calls `next_message`.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "kiv_ipc/error.hpp"

namespace google::protobuf {
class Message;
}

namespace base {
class ByteBudget;
}

namespace kiv_ipc::recv_message {

// Frames larger than this are received only with room for them in the process-wide frame budget
// (`frame_budget()`), shared by every connection of the process: many connections sending large
// frames at once wait for each other instead of each holding a frame's worth of memory.
inline constexpr std::size_t BUDGETED_FRAME_SIZE = std::size_t{64} << 10;
inline constexpr std::size_t FRAME_BUDGET_BYTES = std::size_t{128} << 20;
base::ByteBudget& frame_budget();

// One received message, nothing when the peer closed the stream between frames, or an error.
template <class M>
using RecvResult = std::expected<std::optional<M>, RecvError>;

class ReceiveBuffer {
 public:
  ReceiveBuffer() = default;
  ReceiveBuffer(ReceiveBuffer&& other) noexcept;
  ReceiveBuffer& operator=(ReceiveBuffer&& other) noexcept;
  ReceiveBuffer(const ReceiveBuffer&) = delete;
  ReceiveBuffer& operator=(const ReceiveBuffer&) = delete;

  // The unconsumed bytes.
  std::span<const std::uint8_t> data() const { return {buf_.get() + start_, end_ - start_}; }
  std::size_t size() const { return end_ - start_; }
  bool empty() const { return start_ == end_; }
  std::size_t capacity() const { return capacity_; }

  // The free space after the unconsumed bytes; never empty. Compacts or grows when there is none.
  std::span<std::uint8_t> prepare();
  // Marks `n` bytes of the prepared space as read.
  void commit(std::size_t n) { end_ += n; }
  // Drops `n` bytes from the front.
  void consume(std::size_t n);

  // The length of the frame at the front (head and body) once its head is buffered and declares
  // a body within the codec's cap.
  std::optional<std::size_t> frame_length() const;
  // Room for `n` unconsumed bytes, allocated exactly (for a large frame, instead of doubling).
  void reserve(std::size_t n);
  // Gives a large buffer back once what it holds fits in a small one.
  void shrink();

  // Cuts the frame at the front and decodes its body into `out`: true with a message, false when
  // the frame is not complete yet (nothing is consumed). A frame whose body does not decode is
  // consumed and gives `Decode`. A bad header or type tag drops the 10 bytes the parser examined
  // and gives `Parse`, as does a declared body length above the codec's cap (the 18 bytes of the
  // frame's head are dropped); the next call parses from the byte after them.
  std::expected<bool, RecvError> next_message(google::protobuf::Message& out);

 private:
  // Moves the unconsumed bytes to the front of this buffer, or of a fresh one of that capacity.
  void move_to_front();
  void reallocate(std::size_t capacity);

  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t capacity_ = 0;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace kiv_ipc::recv_message
