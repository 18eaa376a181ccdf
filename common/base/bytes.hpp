#pragma once
// An immutable, reference-counted byte buffer. Copies and slices share the bytes: copying a
// Bytes or taking a slice of it never copies data, and the bytes live as long as any Bytes that
// refers to them.
//
//   base::Bytes body(std::move(text));          // takes the string's storage, no copy
//   base::Bytes head = body.slice(0, 16);       // shares body's bytes
//   base::Bytes fixed = base::Bytes::from_static("constant");
//
// A Bytes is safe to share between threads (it is never written after construction).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.hpp"

namespace base {

class Bytes {
 public:
  // Empty; allocates nothing.
  Bytes() = default;
  // Takes over the storage of `data` (a long string keeps its heap buffer).
  explicit Bytes(std::string data);
  explicit Bytes(std::vector<std::uint8_t> data);
  // Refers to text that lives as long as the program (a literal); copies nothing.
  static Bytes from_static(std::string_view data);
  static Bytes copy_from(std::span<const std::uint8_t> data);
  static Bytes copy_from(std::string_view data);

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }

  // The bytes [begin, end) as a Bytes sharing this one's storage. Stops the program when the
  // range does not lie inside the buffer.
  Bytes slice(std::size_t begin, std::size_t end) const;
  Bytes slice(std::size_t begin) const { return slice(begin, size_); }

  bool operator==(const Bytes& other) const { return view() == other.view(); }
  bool operator==(std::string_view other) const { return view() == other; }

  // b"\x1b@kiv" with printable ASCII as it stands, other bytes as \xNN.
  void fmt_debug(DebugFormatter& f) const;

 private:
  Bytes(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size)
      : owner_(std::move(owner)), data_(data), size_(size) {}

  std::shared_ptr<const void> owner_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace base
