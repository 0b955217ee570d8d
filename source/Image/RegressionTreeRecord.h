// One node of the regression tree that a labeler image carries for speaker
// adaptation. Node numbers run from 1 (the root) to the record count; the
// children of a node have larger numbers than the node; the terminal
// nodes carry the regression class numbers 1 .. number of terminals.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zento {

#pragma pack(push, 1)
struct RegressionTreeRecord {
  int16_t node;  // 1-based
  int16_t reserved;
  int16_t first;   // non-terminal: first child's node; terminal: class (1-based)
  int16_t second;  // non-terminal: second child's node; terminal: -1
};
#pragma pack(pop)
static_assert(sizeof(RegressionTreeRecord) == 8);
static_assert(offsetof(RegressionTreeRecord, first) == 4);

inline bool IsTerminal(const RegressionTreeRecord &record) { return record.second == -1; }

}  // namespace zento
