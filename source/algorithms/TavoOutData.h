// The frame carrier of the algorithm library: a record that can copy itself
// into and out of a flat byte buffer, so that an algorithm can hold frames in
// a FIFO without knowing their layout.
#pragma once

#include <cstdint>

namespace zento {

class TavoOutData {
 public:
  virtual ~TavoOutData();

  // Bytes that Save writes and Load reads.
  virtual int32_t SerializedSize() const = 0;
  // Fills the record from a serialised buffer; returns 1.
  virtual uint16_t Load(const uint8_t *buffer) = 0;
  // Writes the record into a buffer of SerializedSize() bytes; returns 1.
  virtual uint16_t Save(uint8_t *buffer) const = 0;

 protected:
  TavoOutData() = default;
  TavoOutData(const TavoOutData &) = default;
  TavoOutData &operator=(const TavoOutData &) = default;
};

}  // namespace zento
