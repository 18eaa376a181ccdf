#pragma once
// Text that holds a secret (a bearer token, a secret key): kept in one allocation of its own,
// never grown or moved into another one, and overwritten with zeros over its whole capacity
// (explicit_bzero, which the compiler may not drop) before it is freed. Copies are new
// allocations, wiped the same way.

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

class ZeroizingString {
 public:
  ZeroizingString() = default;
  explicit ZeroizingString(std::string_view text);
  ZeroizingString(const ZeroizingString& other) : ZeroizingString(other.view()) {}
  ZeroizingString& operator=(const ZeroizingString& other);
  ZeroizingString(ZeroizingString&& other) noexcept;
  ZeroizingString& operator=(ZeroizingString&& other) noexcept;
  ~ZeroizingString() { wipe(); }

  std::string_view view() const { return std::string_view(data_, size_); }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }

  bool operator==(const ZeroizingString& o) const { return view() == o.view(); }

 private:
  void wipe();

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Overwrites the whole buffer of a std::string that held a secret with zeros and empties it
// (for texts that pass through std::string on their way into or out of a ZeroizingString).
void wipe(std::string& text);

// Wipes a std::string when it goes out of scope.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) : text_(text) {}
  ~WipeOnExit() { wipe(text_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& text_;
};

namespace detail {
// Tests: called with each wiped buffer just before it is freed.
using ZeroizeObserver = void (*)(const char* data, std::size_t capacity);
void set_zeroize_observer(ZeroizeObserver observer);
// Tests: called with the text of each std::string just before `wipe` overwrites it.
using WipeObserver = void (*)(std::string_view text);
void set_wipe_observer(WipeObserver observer);
}  // namespace detail

}  // namespace base
