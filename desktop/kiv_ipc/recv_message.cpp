#include "kiv_ipc/recv_message.hpp"

#include <algorithm>
#include <cstring>

#include "kiv_proto/kiv_message.hpp"

namespace kiv_ipc::recv_message {

namespace {
constexpr std::size_t MIN_GROWTH = 64;
constexpr std::size_t INITIAL_CAPACITY = 4096;
}  // namespace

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
      std::memmove(buf_.get(), buf_.get() + start_, live);
    } else {
      std::size_t grown = std::max({capacity_ * 2, capacity_ + MIN_GROWTH, INITIAL_CAPACITY});
      auto fresh = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
      if (live > 0) std::memcpy(fresh.get(), buf_.get() + start_, live);
      buf_ = std::move(fresh);
      capacity_ = grown;
    }
    start_ = 0;
    end_ = live;
  }
  return {buf_.get() + end_, capacity_ - end_};
}

void ReceiveBuffer::consume(std::size_t n) {
  start_ += n;
  if (start_ == end_) start_ = end_ = 0;
}

std::expected<bool, RecvError> ReceiveBuffer::next_message(google::protobuf::Message& out) {
  kiv_proto::ByteCursor cursor(data());
  auto parsed = kiv_proto::KivMessage::parse(cursor);
  if (!parsed) {
    if (parsed.error().is_incomplete()) return false;
    consume(cursor.position());
    return std::unexpected(RecvError(std::move(parsed).error()));
  }
  consume(parsed->second);
  if (auto decoded = kiv_proto::KivMessage::decode_into(parsed->first, out); !decoded) {
    return std::unexpected(RecvError(std::move(decoded).error()));
  }
  return true;
}

}  // namespace kiv_ipc::recv_message
