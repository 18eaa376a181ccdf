#pragma once
// RingQueue: a first-in first-out queue kept in one block of storage that it reuses, so pushing
// and popping allocate nothing once the block has grown to the queue's length (a deque of large
// values allocates a block for each one). The block doubles when full. When the queue empties
// after it has grown past a few values, the block is given back, so a burst does not leave its
// memory behind.
//
//   base::RingQueue<Event> q;
//   q.push_back(std::move(e));
//   Event next = std::move(q.front());
//   q.pop_front();
//
// When the block grows the values are moved into the new one (copied, if their move may throw
// and they can be copied, so a throw leaves the queue as it was).

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace base {

template <class T>
class RingQueue {
 public:
  RingQueue() = default;
  RingQueue(RingQueue&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)),
        capacity_(std::exchange(o.capacity_, 0)),
        head_(std::exchange(o.head_, 0)),
        size_(std::exchange(o.size_, 0)) {}
  RingQueue& operator=(RingQueue&& o) noexcept {
    RingQueue(std::move(o)).swap(*this);
    return *this;
  }
  RingQueue(const RingQueue&) = delete;
  RingQueue& operator=(const RingQueue&) = delete;
  ~RingQueue() {
    clear();
    release();
  }

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  // The storage held now, in values (diagnostics and tests).
  std::size_t capacity() const { return capacity_; }

  T& front() { return data_[head_]; }
  const T& front() const { return data_[head_]; }
  // The i-th value from the front.
  T& operator[](std::size_t i) { return data_[slot(i)]; }
  const T& operator[](std::size_t i) const { return data_[slot(i)]; }

  void push_back(T value) { emplace_back(std::move(value)); }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity_) grow();
    T* p = std::construct_at(data_ + slot(size_), std::forward<Args>(args)...);
    ++size_;
    return *p;
  }

  void pop_front() {
    drop_front();
    if (size_ == 0 && capacity_ > KEEP) release();
  }

  void clear() {
    while (size_ > 0) drop_front();
  }

  void swap(RingQueue& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(capacity_, o.capacity_);
    std::swap(head_, o.head_);
    std::swap(size_, o.size_);
  }

 private:
  // The storage a queue that empties keeps for the next values.
  static constexpr std::size_t KEEP = 8;
  static constexpr std::size_t FIRST = 4;

  // Destroys the front value; an emptied queue starts again at the front of its block.
  void drop_front() {
    std::destroy_at(data_ + head_);
    head_ = --size_ == 0 || head_ + 1 == capacity_ ? 0 : head_ + 1;
  }

  std::size_t slot(std::size_t i) const {
    std::size_t s = head_ + i;
    return s >= capacity_ ? s - capacity_ : s;
  }

  void grow() {
    std::size_t capacity = capacity_ == 0 ? FIRST : capacity_ * 2;
    T* fresh = std::allocator<T>().allocate(capacity);
    std::size_t built = 0;
    try {
      for (; built < size_; ++built) std::construct_at(fresh + built, std::move_if_noexcept(data_[slot(built)]));
    } catch (...) {
      std::destroy_n(fresh, built);
      std::allocator<T>().deallocate(fresh, capacity);
      throw;
    }
    for (std::size_t i = 0; i < size_; ++i) std::destroy_at(data_ + slot(i));
    release();
    data_ = fresh;
    capacity_ = capacity;
    head_ = 0;
  }

  // Gives the storage back; nothing may be in it.
  void release() {
    if (data_ != nullptr) std::allocator<T>().deallocate(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
  }

  T* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace base
