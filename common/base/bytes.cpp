#include "base/bytes.hpp"

#include <cstring>
#include <memory>
#include <new>

#include "base/block_cache.hpp"
#include "base/panic.hpp"

namespace base {

Bytes::Bytes(std::string data) {
  if (data.empty()) return;
  auto owner = std::make_shared<const std::string>(std::move(data));
  data_ = reinterpret_cast<const std::uint8_t*>(owner->data());
  size_ = owner->size();
  owner_ = std::move(owner);
}

Bytes::Bytes(std::vector<std::uint8_t> data) {
  if (data.empty()) return;
  auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
  data_ = owner->data();
  size_ = owner->size();
  owner_ = std::move(owner);
}

Bytes Bytes::from_static(std::string_view data) {
  return Bytes(nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

// A copy of a frame's size (a response's data as it comes, a small body) takes its block, and
// the block of its count of owners, from the thread's stocks: they are made and freed in bursts
// with the requests. A larger copy and its count are one allocation, the bytes left
// uninitialised until copied.
Bytes Bytes::copy_from(std::span<const std::uint8_t> data) {
  if (data.empty()) return Bytes();
  if (data.size() <= kSmallBlockMost) {
    auto* block = static_cast<std::uint8_t*>(small_block_allocate(data.size()));
    if (block == nullptr) throw std::bad_alloc();
    std::memcpy(block, data.data(), data.size());
    // The count's block failing, the deleter gives the copy's back.
    std::shared_ptr<const void> owner(block, [](std::uint8_t* p) { small_block_release(p); },
                                      CachedAllocator<std::uint8_t>());
    return Bytes(std::move(owner), block, data.size());
  }
  std::shared_ptr<std::uint8_t[]> owner = std::make_shared_for_overwrite<std::uint8_t[]>(data.size());
  std::memcpy(owner.get(), data.data(), data.size());
  const std::uint8_t* bytes = owner.get();
  return Bytes(std::move(owner), bytes, data.size());
}

Bytes Bytes::copy_from(std::string_view data) {
  return copy_from(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

Bytes Bytes::slice(std::size_t begin, std::size_t end) const {
  if (begin > end || end > size_) {
    panic(fmt::format("range {}..{} out of bounds for a buffer of {} bytes", begin, end, size_));
  }
  if (begin == end) return Bytes();
  return Bytes(owner_, data_ + begin, end - begin);
}

void Bytes::fmt_debug(DebugFormatter& f) const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "b\"";
  out.reserve(size_ + 3);
  for (unsigned char c : view()) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        }
    }
  }
  out += '"';
  f.write(out);
}

}  // namespace base
