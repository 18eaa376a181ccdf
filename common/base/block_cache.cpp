#include "base/block_cache.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace base {
namespace {

// The block sizes of the classes (the head included): 64-byte steps up to 512, where most of a
// library's small structures fall, then 512-byte steps up to 2048 for a frame's worth of data.
// Class 0 names a large block, from the allocator.
constexpr std::array<std::size_t, 11> kClassSize = {64, 128, 192, 256, 320, 384, 448, 512, 1024, 1536, 2048};
static_assert(kClassSize.back() == kSmallBlockMost + 16);

// The larger classes keep fewer blocks: a thread holds at most 576 KiB of these in all.
template <std::size_t Size>
using Stock = BlockCache<Size, (Size <= 512 ? 128 : 64)>;

// The class of a block of `total` bytes, head included: 1 to 11, or 0 past the largest.
std::size_t class_of(std::size_t total) {
  if (total <= 512) return (total + 63) / 64;
  if (total <= 2048) return 8 + (total + 511) / 512 - 1;
  return 0;
}

// The head of every block: its class, and the size asked for (what a resize copies).
struct alignas(16) Head {
  std::size_t size_class;
  std::size_t size;
};
static_assert(sizeof(Head) == 16);

template <std::size_t... I>
constexpr auto make_takers(std::index_sequence<I...>) {
  return std::array<void* (*)(), sizeof...(I)>{&Stock<kClassSize[I]>::take...};
}
template <std::size_t... I>
constexpr auto make_givers(std::index_sequence<I...>) {
  return std::array<void (*)(void*) noexcept, sizeof...(I)>{&Stock<kClassSize[I]>::give...};
}
constexpr auto kTake = make_takers(std::make_index_sequence<kClassSize.size()>());
constexpr auto kGive = make_givers(std::make_index_sequence<kClassSize.size()>());

Head* head_of(void* p) { return static_cast<Head*>(p) - 1; }

}  // namespace

void* small_block_allocate(std::size_t size) noexcept {
  if (size > std::numeric_limits<std::size_t>::max() - sizeof(Head)) return nullptr;
  const std::size_t total = size + sizeof(Head);
  std::size_t size_class = class_of(total);
  void* block = nullptr;
  if (size_class != 0) {
    try {
      block = kTake[size_class - 1]();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  } else {
    block = std::malloc(total);
    if (block == nullptr) return nullptr;
  }
  auto* head = static_cast<Head*>(block);
  head->size_class = size_class;
  head->size = size;
  return head + 1;
}

void* small_block_allocate_zeroed(std::size_t count, std::size_t size) noexcept {
  if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
  void* p = small_block_allocate(count * size);
  if (p != nullptr) std::memset(p, 0, count * size);
  return p;
}

void* small_block_resize(void* p, std::size_t size) noexcept {
  if (p == nullptr) return small_block_allocate(size);
  Head* head = head_of(p);
  // Still within its block: kept where it is.
  if (head->size_class != 0 && size + sizeof(Head) <= kClassSize[head->size_class - 1]) {
    head->size = size;
    return p;
  }
  void* moved = small_block_allocate(size);
  if (moved == nullptr) return nullptr;  // the old block stays, as realloc leaves it
  std::memcpy(moved, p, std::min(size, head->size));
  small_block_release(p);
  return moved;
}

void small_block_release(void* p) noexcept {
  if (p == nullptr) return;
  Head* head = head_of(p);
  if (head->size_class == 0) {
    std::free(head);
  } else {
    kGive[head->size_class - 1](head);
  }
}

}  // namespace base
