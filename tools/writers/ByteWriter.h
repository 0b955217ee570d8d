// Appends little-endian values to a growing byte block; the writers of the
// decoder images and file formats build their bytes with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Exception.h"

namespace zento {

class ByteWriter {
 public:
  std::vector<uint8_t> &Bytes() { return bytes_; }
  size_t Size() const { return bytes_.size(); }

  // The current size as a 32-bit offset; raises when the block has outgrown
  // 32-bit offsets.
  uint32_t Offset(const char *what) const {
    if (bytes_.size() > 0xFFFFFFFFu) ZENTO_RAISE(Tools, std::string(what) + " beyond 4 GiB");
    return static_cast<uint32_t>(bytes_.size());
  }

  void Raw(const void *data, size_t n) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    bytes_.insert(bytes_.end(), p, p + n);
  }
  template <typename T>
  void Value(T v) {
    Raw(&v, sizeof v);
  }
  void U8(uint8_t v) { Value(v); }
  void U16(uint16_t v) { Value(v); }
  void U32(uint32_t v) { Value(v); }
  void I32(int32_t v) { Value(v); }
  void F32(float v) { Value(v); }
  void F64(double v) { Value(v); }
  void Zeros(size_t n) { bytes_.insert(bytes_.end(), n, 0); }
  // The text and its NUL.
  void Text(std::string_view text) {
    Raw(text.data(), text.size());
    U8(0);
  }
  // Zeros up to the next multiple of 4 bytes.
  void Pad4() { Zeros((4 - bytes_.size() % 4) % 4); }

  template <typename T>
  void Patch(size_t offset, T v) {
    memcpy(bytes_.data() + offset, &v, sizeof v);
  }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace zento
