/*
 * Turns offsets and lengths taken from an image into either a proven range or an Exception. The
 * field loads and Table rest on Region, which does the range arithmetic in one place. Failures of
 * an ImageCheck object end in Fail, FailFormat only composing the field name first. CheckMagic is
 * static and raises its own differently worded message.
 */
#include "Image/ImageCheck.h"

#include <cstdarg>
#include <cstdio>

#include "Image/Md5.h"

namespace zento {

void ImageCheck::CheckMagic(const uint8_t *data, size_t size, const char *magic,
                            const char *mismatch, ModuleCode code) {
  constexpr size_t kOffset = 16, kLength = 15, kField = 16;
  // A short block leaves fewer bytes to look at: one of 20 bytes has 4, which skips the comparison
  // and goes into the message as far as it reaches.
  size_t available = size > kOffset ? size - kOffset : 0;
  if (available > kField) available = kField;
  if (available >= kLength && memcmp(data + kOffset, magic, kLength) == 0) return;
  const void *nul = available > 0 ? memchr(data + kOffset, 0, available) : nullptr;
  size_t n = nul != nullptr ? static_cast<const uint8_t *>(nul) - (data + kOffset) : available;
  char text[96];
  int length = snprintf(text, sizeof text, "%s%.*s)", mismatch, static_cast<int>(n),
                        reinterpret_cast<const char *>(data + kOffset));
  if (length < 0) length = 0;
  // snprintf returns the length of the uncut text, so a longer message is limited to the 95
  // characters that were stored.
  if (static_cast<size_t>(length) >= sizeof text) length = sizeof text - 1;
  Raise(__FILE_NAME__, __LINE__, code, std::string_view(text, length));
}

bool ImageCheck::TrailerMatches(const uint8_t *data, size_t size) {
  constexpr size_t kTrailer = 16;
  // Keeps size - kTrailer from wrapping.
  if (size < kTrailer) return false;
  Digest d = Md5(data, size - kTrailer);
  return memcmp(d.data(), data + size - kTrailer, kTrailer) == 0;
}

uint16_t ImageCheck::U16(uint64_t offset, std::string_view field) const {
  Region(offset, 2, 0, size_, field);
  return LoadU16(data_ + offset);
}

uint32_t ImageCheck::U32(uint64_t offset, std::string_view field) const {
  Region(offset, 4, 0, size_, field);
  return LoadU32(data_ + offset);
}

void ImageCheck::Region(uint64_t offset, uint64_t length, uint64_t begin, uint64_t end,
                        std::string_view field) const {
  // An end beyond the block is cut back to the block. Testing offset against end before
  // subtracting keeps end - offset from wrapping: with end 100 and offset 96, length 4 passes and
  // length 5 fails.
  if (end > size_) end = size_;
  // Offsets and lengths come from 32-bit fields or products of them, so the
  // sum cannot wrap in 64 bits.
  if (offset < begin || offset > end || length > end - offset) {
    Fail(field, "outside the image", static_cast<int64_t>(offset));
  }
}

void ImageCheck::Table(uint64_t offset, uint64_t length, uint64_t begin, uint64_t end,
                       std::string_view field) const {
  Region(offset, length, begin, end, field);
  if (offset % 4 != 0) Fail(field, "not aligned to 4 bytes", static_cast<int64_t>(offset));
}

void ImageCheck::BlockAligned() const {
  const uintptr_t address = reinterpret_cast<uintptr_t>(data_);
  if (address % 4 != 0) Fail("block", "not aligned to 4 bytes", static_cast<int64_t>(address % 4));
}

size_t ImageCheck::Text(uint64_t offset, uint64_t end, std::string_view field) const {
  if (end > size_) end = size_;
  // Unlike Region, this refuses offset == end, since even an empty text needs one byte for its
  // NUL.
  if (offset >= end) Fail(field, "outside the image", static_cast<int64_t>(offset));
  const void *nul = memchr(data_ + offset, 0, end - offset);
  if (nul == nullptr) Fail(field, "not terminated", static_cast<int64_t>(offset));
  return static_cast<const uint8_t *>(nul) - (data_ + offset);
}

// Messages are composed in fixed buffers, so that a failing check needs no
// allocation beyond the Exception record itself.
void ImageCheck::Fail(std::string_view field, std::string_view problem, int64_t value) const {
  // field and problem need not end in a NUL, so they are printed with explicit lengths. The text
  // stops at the open parenthesis and the value is passed on separately.
  char text[320];
  int n =
      snprintf(text, sizeof text, "Invalid %s: %.*s %.*s (", image_, static_cast<int>(field.size()),
               field.data(), static_cast<int>(problem.size()), problem.data());
  // Field names are short texts of this system; a cut is harmless anyway.
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) >= sizeof text) n = sizeof text - 1;
  RaiseValue(__FILE_NAME__, __LINE__, code_, std::string_view(text, n), value);
}

void ImageCheck::FailFormat(std::string_view problem, int64_t value, const char *format,
                            ...) const {
  char name[160];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(name, sizeof name, format, args);
  // Must come before Fail, which does not return.
  va_end(args);
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) >= sizeof name) n = sizeof name - 1;
  Fail(std::string_view(name, n), problem, value);
}

}  // namespace zento
