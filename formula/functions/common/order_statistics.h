// Counting tree over ranked positions: how many held entries rank below a position, and which
// position holds the k-th entry, each in logarithmic time.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace functions {

// Holds fewer than 2^31 entries (a series of that many bars would not fit in memory).
class CountTree {
 public:
  explicit CountTree(size_t size) : tree_(size + 1, 0), top_(size == 0 ? 0 : std::bit_floor(size)) {}

  void Add(size_t position, int32_t delta) {
    for (size_t k = position + 1; k < tree_.size(); k += k & (~k + 1)) tree_[k] += delta;
  }

  // CountBelow: entries held at positions 0 .. position-1.
  int64_t CountBelow(size_t position) const {
    int64_t total = 0;
    for (size_t k = position; k > 0; k &= k - 1) total += tree_[k];
    return total;
  }

  // Select: the position of the k-th held entry (1-based) in position order; k must not exceed
  // the entries held.
  size_t Select(int64_t k) const {
    size_t position = 0;
    for (size_t step = top_; step > 0; step >>= 1) {
      const size_t next = position + step;
      if (next < tree_.size() && tree_[next] < k) {
        position = next;
        k -= tree_[next];
      }
    }
    return position;  // one-based `position + 1` in the tree
  }

 private:
  // 32-bit counts: half the width keeps more of the tree in cache.
  std::vector<int32_t> tree_;
  size_t top_;
};

}  // namespace functions
