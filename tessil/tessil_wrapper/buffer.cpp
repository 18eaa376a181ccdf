/*
 * Allocates, moves, shrinks and frees a single library block. A Buffer made with length zero holds
 * a null pointer, and moving hands the block over so that one owner frees it.
 */
#include "tessil_wrapper/buffer.hpp"

#include <cstring>

#include "tessil/crypto/mem.hpp"
#include "tessil_wrapper/error.hpp"

namespace tessil_wrapper {

Buffer Buffer::zeroed(size_t len) {
  Buffer out;
  if (len == 0) {
    return out;
  }
  out.data_ = static_cast<uint8_t*>(tessil::TESSIL_zalloc(len));
  if (out.data_ == nullptr) {
    throw InternalFault("Unable to allocate a buffer", "TESSIL_zalloc failed");
  }
  out.len_ = len;
  return out;
}

Buffer Buffer::copy_of(std::span<const uint8_t> bytes) {
  Buffer out = zeroed(bytes.size());
  if (!bytes.empty()) {
    std::memcpy(out.data_, bytes.data(), bytes.size());
  }
  return out;
}

Buffer::Buffer(Buffer&& other) noexcept : data_(other.data_), len_(other.len_) {
  other.data_ = nullptr;
  other.len_ = 0;
}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  // Without this check, self-assignment would free the block and then lose it.
  if (this != &other) {
    tessil::TESSIL_free(data_);
    data_ = other.data_;
    len_ = other.len_;
    other.data_ = nullptr;
    other.len_ = 0;
  }
  return *this;
}

Buffer::~Buffer() { tessil::TESSIL_free(data_); }

void Buffer::truncate(size_t len) {
  if (len < len_) {
    // Cutting 10 bytes to 4 wipes bytes 4 to 9; the block itself stays.
    tessil::TESSIL_cleanse(data_ + len, len_ - len);
    len_ = len;
  }
}

}  // namespace tessil_wrapper
