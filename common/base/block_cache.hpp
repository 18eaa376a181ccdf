#pragma once
// A thread's own stock of freed blocks of one size, for objects that are made and freed in
// bursts: a connection that wakes a hundred streams frees a hundred waiters at once, and the
// streams' next waits make them again right after. The allocator keeps only a few freed blocks
// of a size per thread; the rest go through its shared bins, the slow way both out and back.
// Here they come from the thread's stock.
//
// A block is kept by the thread that frees it, whichever thread made it. What a thread holds
// goes back to the allocator when the thread exits; a block freed after that (by another
// thread-local object's destructor) goes straight back. Under the sanitizers every block goes
// back at once, so that they still see each use after free.
//
//   struct Waiter : CachedNew<Waiter> { ... };  // `new Waiter` and its delete use the stock
//   auto st = std::allocate_shared<StreamState>(CachedAllocator<StreamState>());  // the block and its count
//   std::vector<Field, SmallBlockAllocator<Field>> fields;  // its array from the small blocks

#include <cstddef>
#include <memory>
#include <new>

namespace base {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kBlockCacheOn = false;
#else
inline constexpr bool kBlockCacheOn = true;
#endif

template <std::size_t Size, std::size_t Keep>
class BlockCache {
 public:
  static void* take() {
    if constexpr (kBlockCacheOn) {
      if (!t_gone) {
        Stock& s = stock();
        if (s.count > 0) return s.blocks[--s.count];
      }
    }
    return ::operator new(Size);
  }

  static void give(void* p) noexcept {
    if constexpr (kBlockCacheOn) {
      if (!t_gone) {
        Stock& s = stock();
        if (s.count < Keep) {
          s.blocks[s.count++] = p;
          return;
        }
      }
    }
    ::operator delete(p, Size);
  }

  // The blocks this thread holds now (for tests).
  static std::size_t held() { return t_gone ? 0 : stock().count; }

 private:
  struct Stock {
    void* blocks[Keep];
    std::size_t count = 0;
    Stock() = default;
    Stock(const Stock&) = delete;
    Stock& operator=(const Stock&) = delete;
    ~Stock() {
      t_gone = true;
      while (count > 0) ::operator delete(blocks[--count], Size);
    }
  };

  static Stock& stock() {
    thread_local Stock s;
    return s;
  }

  // Trivially destructible, so still readable while the thread's other objects are destroyed.
  static inline thread_local bool t_gone = false;
};

// A base whose class-level new and delete take T's blocks from the thread's stock. For T itself
// only: a class derived from T has a size of its own.
template <class T, std::size_t Keep = 128>
struct CachedNew {
  static void* operator new(std::size_t) { return BlockCache<sizeof(T), Keep>::take(); }
  static void operator delete(void* p) noexcept { BlockCache<sizeof(T), Keep>::give(p); }
};

// An allocator whose single objects come from the thread's stock of their size (arrays from the
// allocator): for std::allocate_shared, whose one block holds the object and its counts.
template <class T, std::size_t Keep = 128>
struct CachedAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = CachedAllocator<U, Keep>;
  };
  CachedAllocator() = default;
  template <class U>
  CachedAllocator(const CachedAllocator<U, Keep>&) noexcept {}

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "blocks have the allocator's usual alignment");
    if (n == 1) return static_cast<T*>(BlockCache<sizeof(T), Keep>::take());
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n == 1) {
      BlockCache<sizeof(T), Keep>::give(p);
    } else {
      std::allocator<T>().deallocate(p, n);
    }
  }
  template <class U>
  bool operator==(const CachedAllocator<U, Keep>&) const noexcept {
    return true;
  }
};

// Blocks in the manner of malloc and free, for a C library that frees without giving the size
// (its streams, their fields and its queued frames come and go with the requests) and for
// buffers copied a frame at a time. A block of up to kSmallBlockMost bytes comes from the
// thread's stock of its size class (64-byte steps up to 512, then 512-byte steps); a larger one
// from the allocator. A 16-byte head before each block names its class. Each gives nullptr when
// there is no memory; release and resize take nullptr too.
inline constexpr std::size_t kSmallBlockMost = 2048 - 16;
void* small_block_allocate(std::size_t size) noexcept;
void* small_block_allocate_zeroed(std::size_t count, std::size_t size) noexcept;
void* small_block_resize(void* p, std::size_t size) noexcept;
void small_block_release(void* p) noexcept;

// An allocator of arrays from the small blocks (a larger array from the allocator, as for any
// small block): for a container made and freed once per message (the fields of a response
// head, a burst of them on a busy connection).
template <class T>
struct SmallBlockAllocator {
  using value_type = T;
  SmallBlockAllocator() = default;
  template <class U>
  SmallBlockAllocator(const SmallBlockAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= 16, "small blocks are aligned to 16 bytes");
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    void* p = small_block_allocate(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { small_block_release(p); }
  template <class U>
  bool operator==(const SmallBlockAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace base
