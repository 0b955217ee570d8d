/*
 * Implements the hash table by linear probing over a number of slots that is a power of two, so
 * that a mask can stand for the modulo. Entries are not removed, and at least a quarter of the
 * slots stays empty, which is what ends the probe loop in Slot.
 */
#include "zento-lm/KeyTable.h"

#include "engine/Exception.h"

namespace zento {

namespace {

uint64_t Mix(uint64_t key) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  key *= 0xc4ceb9fe1a85ec53ULL;
  key ^= key >> 33;
  return key;
}

}  // namespace

KeyTable::KeyTable(size_t expected) {
  size_t slots = 16;
  while (slots * 3 / 4 < expected) slots *= 2;
  keys_.assign(slots, kEmpty);
  values_.assign(slots, 0);
  mask_ = slots - 1;
}

size_t KeyTable::Slot(uint64_t key) const {
  size_t i = Mix(key) & mask_;
  while (keys_[i] != kEmpty && keys_[i] != key) i = (i + 1) & mask_;
  return i;
}

uint32_t &KeyTable::operator[](uint64_t key) {
  if (key == kEmpty) ZENTO_RAISE(Tools, "N-gram key out of range");
  size_t i = Slot(key);
  if (keys_[i] == kEmpty) {
    // With 16 slots the 13th key triggers the growth. The slot is looked up again because the mask
    // has changed, and references returned earlier no longer hold.
    if ((size_ + 1) * 4 > keys_.size() * 3) {
      Grow();
      i = Slot(key);
    }
    keys_[i] = key;
    values_[i] = 0;
    ++size_;
  }
  return values_[i];
}

uint32_t KeyTable::Find(uint64_t key) const {
  const size_t i = Slot(key);
  return keys_[i] == kEmpty ? kMissing : values_[i];
}

void KeyTable::Grow() {
  std::vector<uint64_t> keys(keys_.size() * 2, kEmpty);
  std::vector<uint32_t> values(keys.size(), 0);
  keys.swap(keys_);
  values.swap(values_);
  mask_ = keys_.size() - 1;
  for (size_t j = 0; j < keys.size(); ++j) {
    if (keys[j] == kEmpty) continue;
    const size_t i = Slot(keys[j]);
    keys_[i] = keys[j];
    values_[i] = values[j];
  }
}

}  // namespace zento
