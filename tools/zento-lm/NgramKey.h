// N-gram keys: up to three word numbers of 21 bits in one 64-bit value,
// the oldest word highest, the predicted word lowest.
#pragma once

#include <cstdint>

namespace zento {

inline uint64_t NgramKey(uint32_t w) { return w; }
inline uint64_t NgramKey(uint32_t u, uint32_t w) { return (uint64_t{u} << 21) | w; }
inline uint64_t NgramKey(uint32_t v, uint32_t u, uint32_t w) {
  return (uint64_t{v} << 42) | (uint64_t{u} << 21) | w;
}
// Word i (0: oldest) of a key of order n.
inline uint32_t NgramWord(uint64_t key, int n, int i) {
  return static_cast<uint32_t>(key >> (21 * (n - 1 - i))) & ((1u << 21) - 1);
}
// The key without its oldest word (the suffix) and without its predicted
// word (the context), for a key of order n.
inline uint64_t NgramSuffix(uint64_t key, int n) {
  return key & ((uint64_t{1} << (21 * (n - 1))) - 1);
}
inline uint64_t NgramContext(uint64_t key) { return key >> 21; }

}  // namespace zento
