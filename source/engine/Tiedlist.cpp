/*
 * Turns a list of triphone records into a dense cube of entries, one for each left, centre and
 * right phone, and looks triphones up in it. Create numbers the phones, checks the contexts, then
 * allocates the cube and fills it with costs and states. Find uses the same numbering and index
 * formula, so a lookup needs no search. Cells that no record covers stay marked undefined, and
 * Find raises an exception for them. A reference from Find is valid only until the next Create or
 * the destructor frees the table.
 */
#include "engine/Tiedlist.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/Exception.h"

namespace zento {

namespace {

// "l-c+r" for messages.
void TriphoneName(char *out, size_t size, uint8_t left, uint8_t centre, uint8_t right) {
  snprintf(out, size, "%c-%c+%c", left, centre, right);
}

// The hexadecimal code is given as well because the byte may not be printable.
[[noreturn]] void UnknownPhone(uint8_t phone, const char *suffix) {
  char text[64];
  snprintf(text, sizeof text, "Unknown phone %c (0x%02x)%s", phone, phone, suffix);
  ZENTO_RAISE(Tiedlist, text);
}

}  // namespace

Tiedlist::Tiedlist() {
  for (int16_t &number : phoneMap_) number = -1;
}

Tiedlist::~Tiedlist() { free(table_); }

void Tiedlist::Create(const TiedlistRecord *records, uint32_t count, uint32_t multiplier) {
  // A second build starts afresh.
  free(table_);
  // Cleared at once, since an exception further down would otherwise leave the destructor a freed
  // pointer.
  table_ = nullptr;
  phoneCount_ = 0;
  for (int16_t &number : phoneMap_) number = -1;

  // Phones are numbered by their first appearance as a centre phone.
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t centre = records[i].centre;
    // Centres a, b, a give a = 0 and b = 1.
    if (phoneMap_[centre] == -1) phoneMap_[centre] = phoneCount_++;
  }
  // Every context must be a phone or blank. The table has no place for a
  // model with a context on one side only: only models without any context
  // are spread over the context pairs.
  for (uint32_t i = 0; i < count; ++i) {
    const TiedlistRecord &r = records[i];
    for (uint8_t context : {r.left, r.right}) {
      if (context != kBlank && phoneMap_[context] == -1) {
        UnknownPhone(context, " in triphone context");
      }
    }
    if ((r.left == kBlank) != (r.right == kBlank)) {
      char name[16], text[64];
      TriphoneName(name, sizeof name, r.left, r.centre, r.right);
      snprintf(text, sizeof text, "Triphone %s has exactly one blank context", name);
      ZENTO_RAISE(Tiedlist, text);
    }
  }

  const size_t n = static_cast<size_t>(phoneCount_);
  const size_t entries = n * n * n;
  // Without records the table stays null; Find then rejects every phone before it reaches the
  // table.
  if (entries != 0) {
    table_ = static_cast<TriphoneEntry *>(malloc(entries * sizeof(TriphoneEntry)));
    if (table_ == nullptr) ZENTO_RAISE_NO_MEMORY(Tiedlist);
    // All bits set makes undefined nonzero in every cell; storing an entry resets it to 0.
    memset(table_, 0xFF, entries * sizeof(TriphoneEntry));
  }

  const float m = static_cast<float>(multiplier);
  for (uint32_t i = 0; i < count; ++i) {
    const TiedlistRecord &r = records[i];
    TriphoneEntry entry;
    for (int k = 0; k < 6; ++k) {
      const float p = r.probabilities[k];
      // Written so that a NaN fails as well.
      if (!(p > 0.0f && p < 1.0f)) {
        char name[16], text[64];
        TriphoneName(name, sizeof name, r.left, r.centre, r.right);
        snprintf(text, sizeof text, "Invalid probability for triphone %s", name);
        ZENTO_RAISE(Tiedlist, text);
      }
      const float logarithm = static_cast<float>(std::log10(static_cast<double>(p)));
      // The logarithm of a value below 1 is negative, so the cost comes out positive: 0.5 with
      // multiplier 1000 gives 301.03, stored as 301.
      const float cost = -logarithm * m;
      // The largest multipliers would overflow the 32-bit cost; they
      // saturate instead.
      entry.costs[k] = cost < 2147483648.0f ? static_cast<int32_t>(cost) : INT32_MAX;
    }
    for (int s = 0; s < 3; ++s) entry.states[s] = r.states[s];
    entry.undefined = 0;

    const size_t c = static_cast<size_t>(phoneMap_[r.centre]);
    if (r.left == kBlank && r.right == kBlank) {
      // Records apply in list order and later ones overwrite: a model without context replaces
      // whatever its centre phone had before.
      for (size_t left = 0; left < n; ++left) {
        // The right phone varies fastest. With n = 3, left 2 and centre 1 the row starts at (2 * 3
        // + 1) * 3 = 21 and ends at 23.
        TriphoneEntry *row = table_ + (left * n + c) * n;
        for (size_t right = 0; right < n; ++right) row[right] = entry;
      }
    } else {
      const size_t left = static_cast<size_t>(phoneMap_[r.left]);
      const size_t right = static_cast<size_t>(phoneMap_[r.right]);
      table_[(left * n + c) * n + right] = entry;
    }
  }
}

const TriphoneEntry &Tiedlist::Find(uint8_t left, uint8_t centre, uint8_t right) const {
  for (uint8_t phone : {left, centre, right}) {
    // Has to come before the indexing, where a number of -1 would turn into a huge size_t.
    if (phoneMap_[phone] == -1) UnknownPhone(phone, "");
  }
  const size_t n = static_cast<size_t>(phoneCount_);
  const TriphoneEntry &entry =
      table_[(static_cast<size_t>(phoneMap_[left]) * n + static_cast<size_t>(phoneMap_[centre])) *
                 n +
             static_cast<size_t>(phoneMap_[right])];
  if (entry.undefined != 0) {
    char name[16], text[64];
    TriphoneName(name, sizeof name, left, centre, right);
    snprintf(text, sizeof text, "Triphone %snot defined", name);
    ZENTO_RAISE(Tiedlist, text);
  }
  return entry;
}

}  // namespace zento
