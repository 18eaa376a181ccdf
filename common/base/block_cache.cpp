#include "base/block_cache.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace base {
namespace {

constexpr std::size_t kStep = 64;
constexpr std::size_t kClasses = (kSmallBlockMost + 16) / kStep;  // 1..8; 0 names a large block
constexpr std::size_t kKeep = 128;

// The head of every block: its class, and the size asked for (what a resize copies).
struct alignas(16) Head {
  std::size_t size_class;
  std::size_t size;
};
static_assert(sizeof(Head) == 16);

template <std::size_t... I>
constexpr auto make_takers(std::index_sequence<I...>) {
  return std::array<void* (*)(), sizeof...(I)>{&BlockCache<(I + 1) * kStep, kKeep>::take...};
}
template <std::size_t... I>
constexpr auto make_givers(std::index_sequence<I...>) {
  return std::array<void (*)(void*) noexcept, sizeof...(I)>{&BlockCache<(I + 1) * kStep, kKeep>::give...};
}
constexpr auto kTake = make_takers(std::make_index_sequence<kClasses>());
constexpr auto kGive = make_givers(std::make_index_sequence<kClasses>());

Head* head_of(void* p) { return static_cast<Head*>(p) - 1; }

}  // namespace

void* small_block_allocate(std::size_t size) noexcept {
  if (size > std::numeric_limits<std::size_t>::max() - sizeof(Head)) return nullptr;
  const std::size_t total = size + sizeof(Head);
  std::size_t size_class = (total + kStep - 1) / kStep;
  void* block = nullptr;
  if (size_class <= kClasses) {
    try {
      block = kTake[size_class - 1]();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  } else {
    size_class = 0;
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
  if (head->size_class != 0 && size + sizeof(Head) <= head->size_class * kStep) {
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
