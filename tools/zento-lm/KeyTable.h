// An open-addressing hash table from 64-bit keys to 32-bit values, for the
// n-gram counts and the n-gram index of a model: 12 bytes a slot, at most
// three quarters full, so that tens of millions of n-grams fit in a few
// hundred megabytes. The key kEmpty (all ones) is reserved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zento {

class KeyTable {
 public:
  static constexpr uint64_t kEmpty = ~uint64_t{0};
  static constexpr uint32_t kMissing = ~uint32_t{0};

  explicit KeyTable(size_t expected = 0);

  // The value of key, added with value 0 when new.
  uint32_t &operator[](uint64_t key);
  // The value of key, or kMissing.
  uint32_t Find(uint64_t key) const;
  size_t Size() const { return size_; }

  // Calls f(key, value) for every entry, in no particular order.
  template <typename F>
  void ForEach(F &&f) const {
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] != kEmpty) f(keys_[i], values_[i]);
    }
  }

 private:
  size_t Slot(uint64_t key) const;
  void Grow();

  std::vector<uint64_t> keys_;
  std::vector<uint32_t> values_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

}  // namespace zento
