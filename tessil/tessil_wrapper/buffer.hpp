#pragma once
// Owned bytes in one library block: released through the library, which wipes the whole block,
// so a secret held here never lingers in freed memory.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tessil_wrapper {

class Buffer {
 public:
  Buffer() = default;
  // `len` zero bytes; a failed allocation is an internal fault.
  static Buffer zeroed(size_t len);
  static Buffer copy_of(std::span<const uint8_t> bytes);
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer();

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  std::span<uint8_t> as_mut() { return {data_, len_}; }
  std::span<const uint8_t> as_ref() const { return {data_, len_}; }
  // Keeps the first `len` bytes (no more than held); the rest is wiped in place.
  void truncate(size_t len);

 private:
  uint8_t* data_ = nullptr;  // a library block, or null when empty
  size_t len_ = 0;
};

}  // namespace tessil_wrapper
