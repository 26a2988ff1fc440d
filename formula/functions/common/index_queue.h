// Double-ended queue of bar indices in a fixed power-of-two ring, for the monotonic windows.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace functions {

class IndexQueue {
 public:
  // capacity: the most entries held at once.
  explicit IndexQueue(size_t capacity) : slots_(std::bit_ceil(capacity + 1)), mask_(slots_.size() - 1) {}

  bool Empty() const { return head_ == tail_; }
  int64_t Front() const { return slots_[head_ & mask_]; }
  int64_t Back() const { return slots_[(tail_ - 1) & mask_]; }
  void PushBack(int64_t index) { slots_[tail_++ & mask_] = index; }
  void PopBack() { --tail_; }
  void PopFront() { ++head_; }

 private:
  std::vector<int64_t> slots_;
  size_t mask_;
  size_t head_ = 0;
  size_t tail_ = 0;
};

}  // namespace functions
