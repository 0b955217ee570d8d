// Bounds checks for images used in place. An image is a little-endian byte
// block read whole from a set file; the engine keeps the block and points
// into it, so every offset, count and size it will follow is checked first.
//
// A failed check raises an Exception with the caller's module code and the
// text "Invalid <image>: <field> <problem> (<value>)", for example
// "Invalid network image: offset of the merge pairs outside the image (9000)".
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/Exception.h"

namespace zento {

static_assert(std::endian::native == std::endian::little,
              "images are used in place and are little-endian");

class ImageCheck {
 public:
  // image names the image in messages ("network image"); data and size
  // describe the whole block.
  ImageCheck(const char *image, const uint8_t *data, size_t size, ModuleCode code)
      : image_(image), data_(data), size_(size), code_(code) {}

  const uint8_t *Data() const { return data_; }
  size_t Size() const { return size_; }
  ModuleCode Code() const { return code_; }

  // Little-endian loads from any address.
  static uint16_t LoadU16(const uint8_t *p) {
    uint16_t v;
    memcpy(&v, p, sizeof v);
    return v;
  }
  static uint32_t LoadU32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
  }
  static int32_t LoadI32(const uint8_t *p) {
    int32_t v;
    memcpy(&v, p, sizeof v);
    return v;
  }
  static float LoadF32(const uint8_t *p) {
    float v;
    memcpy(&v, p, sizeof v);
    return v;
  }

  // Compares the 15 bytes at offset 16 with magic (15 characters); on a
  // difference raises mismatch + the 16-byte field printed as text up to
  // its first NUL + ")", for example "Network image version mismatch (".
  static void CheckMagic(const uint8_t *data, size_t size, const char *magic, const char *mismatch,
                         ModuleCode code);

  // Whether the last 16 bytes of the block are the MD5 digest of the others.
  static bool TrailerMatches(const uint8_t *data, size_t size);

  // Field loads at offset; the field must lie within the image.
  uint16_t U16(uint64_t offset, std::string_view field) const;
  uint32_t U32(uint64_t offset, std::string_view field) const;

  // The region [offset, offset + length) must lie within [begin, end); the
  // value in a failure message is offset.
  void Region(uint64_t offset, uint64_t length, uint64_t begin, uint64_t end,
              std::string_view field) const;

  // A table of fixed-size records used through typed pointers: a region
  // whose offset is also a multiple of 4, so that in a block that starts on
  // a 4-byte boundary (as every heap block does) every 32-bit field is
  // naturally aligned.
  void Table(uint64_t offset, uint64_t length, uint64_t begin, uint64_t end,
             std::string_view field) const;

  // The block itself must start on a 4-byte boundary.
  void BlockAligned() const;

  // The NUL-terminated text starting at offset must end (NUL included)
  // before end. Returns its length without the NUL.
  size_t Text(uint64_t offset, uint64_t end, std::string_view field) const;

  // Raise "Invalid <image>: <field> <problem> (<value>)".
  [[noreturn]] void Fail(std::string_view field, std::string_view problem, int64_t value) const;
  // The same with the field name composed by a printf format, for fields of
  // numbered records ("word of tree node %u of subtree %u").
  [[noreturn]] void FailFormat(std::string_view problem, int64_t value, const char *format,
                               ...) const __attribute__((format(printf, 4, 5)));

 private:
  const char *image_;
  const uint8_t *data_;
  size_t size_;
  ModuleCode code_;
};

}  // namespace zento
