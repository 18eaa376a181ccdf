#include "base/zeroizing_string.hpp"

#include <string.h>

#include <cstring>

#include <atomic>
#include <new>
#include <utility>

namespace base {

namespace {
std::atomic<detail::ZeroizeObserver> g_observer{nullptr};
std::atomic<detail::WipeObserver> g_wipe_observer{nullptr};

// Capacities are whole blocks of 16 bytes, so that a buffer's length says little of its content.
std::size_t capacity_for(std::size_t size) { return (size / 16 + 1) * 16; }
}  // namespace

void detail::set_zeroize_observer(ZeroizeObserver observer) { g_observer.store(observer); }
void detail::set_wipe_observer(WipeObserver observer) { g_wipe_observer.store(observer); }

ZeroizingString::ZeroizingString(std::string_view text)
    : data_(new char[capacity_for(text.size())]), size_(text.size()), capacity_(capacity_for(text.size())) {
  // An empty view may have no data at all (a moved-from string's), which memcpy may not be given.
  if (size_ != 0) std::memcpy(data_, text.data(), size_);
  std::memset(data_ + size_, 0, capacity_ - size_);
}

ZeroizingString& ZeroizingString::operator=(const ZeroizingString& other) {
  if (this != &other) *this = ZeroizingString(other.view());
  return *this;
}

ZeroizingString::ZeroizingString(ZeroizingString&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ZeroizingString& ZeroizingString::operator=(ZeroizingString&& other) noexcept {
  if (this != &other) {
    wipe();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void wipe(std::string& text) {
  if (auto observer = g_wipe_observer.load()) observer(text);
  explicit_bzero(text.data(), text.capacity());
  text.clear();
}

void ZeroizingString::wipe() {
  if (data_ == nullptr) return;
  explicit_bzero(data_, capacity_);
  if (auto observer = g_observer.load()) observer(data_, capacity_);
  delete[] data_;
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace base
