// One record of the tied triphone table that a labeler image carries: a
// triphone (left context, centre, right context; a blank context means none)
// with its six transition probabilities and its three tied states.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zento {

#pragma pack(push, 1)
struct TiedlistRecord {
  uint8_t left;  // 0x20: no left context
  uint8_t centre;
  uint8_t right;  // 0x20: no right context
  uint8_t reserved1;
  // Self-loops of states 1, 2, 3; state 1 to 2; state 2 to 3; exit.
  float probabilities[6];
  uint16_t states[3];  // tied state (leaf) numbers in state order
  uint16_t reserved2;
};
#pragma pack(pop)
static_assert(sizeof(TiedlistRecord) == 36);
static_assert(offsetof(TiedlistRecord, probabilities) == 4);
static_assert(offsetof(TiedlistRecord, states) == 28);
static_assert(offsetof(TiedlistRecord, reserved2) == 34);

}  // namespace zento
