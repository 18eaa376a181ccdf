/*
 * Manages the storage for bytes received from a stream and cuts message frames from its front. The
 * unconsumed bytes lie between start_ and end_ in buf_, and both offsets stay within capacity_. A
 * reader fills the span from prepare, commits what it read, then takes messages until one is
 * incomplete. Spans handed out earlier go stale once the bytes are moved or reallocated.
 */
#include "kiv_ipc/recv_message.hpp"

#include <algorithm>
#include <cstring>

#include "base/byte_budget.hpp"
#include "kiv_proto/kiv_message.hpp"

namespace kiv_ipc::recv_message {

namespace {
constexpr std::size_t MIN_GROWTH = 64;
constexpr std::size_t INITIAL_CAPACITY = 4096;
}  // namespace

// Zeroing the source's numbers along with its pointer leaves it a valid empty buffer.
ReceiveBuffer::ReceiveBuffer(ReceiveBuffer&& other) noexcept
    : buf_(std::move(other.buf_)),
      capacity_(std::exchange(other.capacity_, 0)),
      start_(std::exchange(other.start_, 0)),
      end_(std::exchange(other.end_, 0)) {}

ReceiveBuffer& ReceiveBuffer::operator=(ReceiveBuffer&& other) noexcept {
  if (this != &other) {
    buf_ = std::move(other.buf_);
    capacity_ = std::exchange(other.capacity_, 0);
    start_ = std::exchange(other.start_, 0);
    end_ = std::exchange(other.end_, 0);
  }
  return *this;
}

std::span<std::uint8_t> ReceiveBuffer::prepare() {
  if (end_ == capacity_) {
    std::size_t live = end_ - start_;
    if (start_ > 0 && live <= capacity_ / 2) {
      // At least half the buffer was consumed since the last move: moving the rest is paid for.
      move_to_front();
    } else {
      // A buffer without storage gets 4096 bytes, and a full one of 4096 gets 8192.
      reallocate(std::max({capacity_ * 2, capacity_ + MIN_GROWTH, INITIAL_CAPACITY}));
    }
  }
  return {buf_.get() + end_, capacity_ - end_};
}

void ReceiveBuffer::move_to_front() {
  std::size_t live = size();
  // When reserve calls this, the live part may be longer than the gap before it, so the ranges can
  // overlap.
  std::memmove(buf_.get(), buf_.get() + start_, live);
  start_ = 0;
  end_ = live;
}

void ReceiveBuffer::reallocate(std::size_t capacity) {
  std::size_t live = size();
  if (capacity == 0) {
    buf_.reset();
  } else {
    auto fresh = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    if (live > 0) std::memcpy(fresh.get(), buf_.get() + start_, live);
    buf_ = std::move(fresh);
  }
  capacity_ = capacity;
  start_ = 0;
  end_ = live;
}

void ReceiveBuffer::consume(std::size_t n) {
  start_ += n;
  // Once drained, the whole capacity is free again without moving a byte.
  if (start_ == end_) start_ = end_ = 0;
}

std::optional<std::size_t> ReceiveBuffer::frame_length() const {
  if (size() < kiv_proto::FRAME_OVERHEAD) return std::nullopt;
  std::uint64_t len = 0;
  // The length is big-endian: final bytes 01 02 give 258.
  for (std::uint8_t b : data().subspan(kiv_proto::HEADER_LENGTH, 8)) len = (len << 8) | b;
  if (len > kiv_proto::MAX_BODY_LENGTH) return std::nullopt;
  return kiv_proto::FRAME_OVERHEAD + static_cast<std::size_t>(len);
}

void ReceiveBuffer::reserve(std::size_t n) {
  // Counts from the first live byte: with capacity 4096 and start_ 1000, a request for 4000 fails
  // here (3096) and is met by moving.
  if (capacity_ - start_ >= n) return;
  if (capacity_ < n) {
    reallocate(n);
  } else {
    move_to_front();
  }
}

void ReceiveBuffer::shrink() {
  if (capacity_ <= BUDGETED_FRAME_SIZE || size() > INITIAL_CAPACITY) return;
  reallocate(empty() ? 0 : INITIAL_CAPACITY);
}

base::ByteBudget& frame_budget() {
  static auto* budget = new base::ByteBudget(FRAME_BUDGET_BYTES);  // used by readers until the process ends
  return *budget;
}

std::expected<bool, RecvError> ReceiveBuffer::next_message(google::protobuf::Message& out) {
  kiv_proto::ByteCursor cursor(data());
  auto parsed = kiv_proto::KivMessage::parse_view(cursor);
  if (!parsed) {
    if (parsed.error().is_incomplete()) return false;
    consume(cursor.position());
    return std::unexpected(RecvError(std::move(parsed).error()));
  }
  // Decoded in place; consuming only moves the front, so the body's bytes stay put until then.
  // They are dropped afterwards, so a large body may be given back as the decoder reads it.
  const auto& body = parsed->first.body;
  // data() is read-only but the decoder needs writable bytes, so the body's offset is applied to
  // buf_ itself.
  std::span<std::uint8_t> owned(buf_.get() + start_ + (body.data() - data().data()), body.size());
  auto decoded = kiv_proto::KivMessage::decode_consuming(parsed->first.type, owned, out);
  // Runs before the decode result is checked, so an undecodable frame cannot block the next one.
  consume(parsed->second);
  if (!decoded) return std::unexpected(RecvError(std::move(decoded).error()));
  return true;
}

}  // namespace kiv_ipc::recv_message
