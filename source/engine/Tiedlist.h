// The tied triphone list: every triphone (left context, centre, right
// context) of the acoustic model resolved in constant time to its three
// tied states and the integer costs of its six transitions.
//
// Built once from the tied triphone table of a labeler image. Phones are
// single bytes, numbered in the order of their first appearance as a centre
// phone; the table is dense, n × n × n entries for n phones. A record whose
// two contexts are blank is context independent and fills every context
// pair of its centre phone; later records overwrite earlier ones.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Image/TiedlistRecord.h"

namespace zento {

// One triphone of the dense table.
struct TriphoneEntry {
  // Self-loops of states 1, 2, 3; state 1 to 2; state 2 to 3; exit:
  // truncated multiplier · (−log10 p).
  int32_t costs[6];
  uint16_t states[3];  // tied state (leaf) numbers in state order
  uint16_t undefined;  // 0: defined; 0xFFFF: no record produced the entry
};
static_assert(sizeof(TriphoneEntry) == 32);
static_assert(offsetof(TriphoneEntry, states) == 24);
static_assert(offsetof(TriphoneEntry, undefined) == 30);

class Tiedlist {
 public:
  static constexpr uint8_t kBlank = 0x20;  // a context that is no phone: none
  static constexpr uint16_t kUndefined = 0xFFFF;

  Tiedlist();
  ~Tiedlist();
  Tiedlist(const Tiedlist &) = delete;
  Tiedlist &operator=(const Tiedlist &) = delete;

  // Builds the phone map and the table from count consecutive records;
  // multiplier is the decoder's probability-to-cost multiplier. Called once
  // per object. Raises (ModuleCode Tiedlist) "Unknown phone " ... ") in
  // triphone context" for a context byte that is neither blank nor a centre
  // phone, "Triphone " l "-" c "+" r " has exactly one blank context",
  // "Invalid probability for triphone " l "-" c "+" r for a probability
  // outside (0, 1), and "Not enough memory". The list must not be used
  // after a failed Create.
  void Create(const TiedlistRecord *records, uint32_t count, uint32_t multiplier);

  // The entry of a defined triphone. Raises (ModuleCode Tiedlist)
  // "Unknown phone " c " (0x" hh ")" for a byte that is not a phone and
  // "Triphone " l "-" c "+" r "not defined" for a triphone no record
  // produced. Constant time.
  const TriphoneEntry &Find(uint8_t left, uint8_t centre, uint8_t right) const;

  // Number of phones (0 before Create).
  int16_t PhoneCount() const { return phoneCount_; }
  // The phone number of a byte, −1 when it is no phone.
  int16_t PhoneNumber(uint8_t phone) const { return phoneMap_[phone]; }

 private:
  int16_t phoneMap_[256];
  int16_t phoneCount_ = 0;
  TriphoneEntry *table_ = nullptr;  // n³ entries, malloc'ed
};

}  // namespace zento
