/*
 * Reads a set file into memory and cuts it into records and images. ReadSetBytes decompresses the
 * whole stream, and DecodeSet walks the bytes once from front to back with a Cursor. Each unit's
 * record comes before its images, because it holds their sizes. The Cursor checks every piece
 * against the bytes left and notes its place in the layout.
 */
#include "writers/SetFileReader.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "engine/Exception.h"

namespace zento {

namespace {

constexpr char kMagic[] = "ZENTO_SET_002.0";
constexpr size_t kFirstBlock = size_t{64} << 10;
// Keeps one request within the range of the int that gzread returns.
constexpr size_t kMaxTransfer = size_t{1} << 30;

// Printable form of a foreign magic for messages.
std::string Printable(const char *bytes, size_t size) {
  std::string text;
  for (size_t i = 0; i < size && bytes[i] != '\0'; ++i) {
    // Without the unsigned step a byte such as 0xE9 could be sign-extended and print as
    // \xffffffe9.
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      text += hex;
    }
  }
  return text;
}

// Keeps references only, so the bytes, the name and the layout must outlive it.
class Cursor {
 public:
  Cursor(const std::vector<uint8_t> &bytes, const std::string &name, SetLayout &layout)
      : bytes_(bytes), name_(name), layout_(layout) {}

  // Takes size bytes for the piece, or raises naming the piece.
  const uint8_t *Take(SetPart part, int unit, uint64_t size) {
    SetSpan span{part, unit, at_, size};
    uint64_t left = bytes_.size() - at_;
    // Compared with what is left rather than as at_ + size, which could wrap. at_ moves only after
    // this check, so it never passes the end and the subtraction above cannot go negative.
    if (size > left)
      ZENTO_RAISE(Tools, "Set file " + name_ + " ends inside the " + SetSpanName(span) + ": " +
                             std::to_string(size) + " bytes at offset " + std::to_string(at_) +
                             ", only " + std::to_string(left) + " left");
    layout_.spans.push_back(span);
    const uint8_t *data = bytes_.data() + at_;
    at_ += size;
    return data;
  }

  template <typename Record>
  void Fixed(SetPart part, int unit, Record &record) {
    // Copied rather than cast, since a record can start at any offset, aligned or not.
    memcpy(&record, Take(part, unit, sizeof record), sizeof record);
  }

  // A size of 0 gives an empty image and still leaves a span in the layout.
  void Image(SetPart part, int unit, uint32_t size, std::vector<uint8_t> &image) {
    const uint8_t *data = Take(part, unit, size);
    image.assign(data, data + size);
  }

  uint64_t At() const { return at_; }

 private:
  const std::vector<uint8_t> &bytes_;
  const std::string &name_;
  SetLayout &layout_;
  uint64_t at_ = 0;
};

// The text may fill its field without a terminator; strnlen then stops at size.
std::string Field(const char *text, size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

std::vector<uint8_t> ReadSetBytes(const std::string &path, std::string *streamProblem) {
  // Cleared so that a null handle with errno still 0 can be told as lack of memory.
  errno = 0;
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr)
    ZENTO_RAISE(Tools, "Cannot open set file " + path + ": " +
                           (errno != 0 ? strerror(errno) : "out of memory"));
  // zlib accepts a new buffer size only before the first read.
  gzbuffer(file, 256u << 10);
  std::vector<uint8_t> bytes;
  size_t filled = 0;
  for (;;) {
    // Doubles only when full (64 KiB, 128 KiB, 256 KiB and so on), so the step below is never 0.
    if (filled == bytes.size()) bytes.resize(bytes.empty() ? kFirstBlock : bytes.size() * 2);
    unsigned step = static_cast<unsigned>(std::min(bytes.size() - filled, kMaxTransfer));
    errno = 0;
    int got = gzread(file, bytes.data() + filled, step);
    if (got < 0) break;  // gzerror below says why
    filled += static_cast<size_t>(got);
    if (got < static_cast<int>(step)) break;
  }
  // A gzip stream that stops before its end reports it only here.
  int code = 0;
  // Must come before gzclose, which frees the message; the string keeps a copy.
  std::string problem = gzerror(file, &code);
  // zlib puts the path in front of its message.
  if (problem.compare(0, path.size() + 2, path + ": ") == 0) problem.erase(0, path.size() + 2);
  if (code == Z_ERRNO) problem = strerror(errno);
  int closed = gzclose(file);
  // Drops the unfilled tail of the last doubling, so a damaged stream yields just the bytes that
  // were read.
  bytes.resize(filled);
  if (code != Z_OK || closed != Z_OK) {
    if (code == Z_OK) problem = "close failed";
    if (streamProblem == nullptr)
      ZENTO_RAISE(Tools, "Cannot read set file " + path + ": " + problem);
    *streamProblem = problem;
  }
  bytes.shrink_to_fit();
  return bytes;
}

SetDescription DecodeSet(const std::vector<uint8_t> &bytes, const std::string &name,
                         SetLayout *layout) {
  SetLayout local;
  Cursor cursor(bytes, name, local);
  SetDescription set;

  SetInfo header;
  cursor.Fixed(SetPart::Header, -1, header);
  // Compares the 15 visible characters and leaves out the terminator.
  if (memcmp(header.magic, kMagic, 15) != 0)
    ZENTO_RAISE(Tools, "Set file " + name + " is not a set of version " + kMagic +
                           " (its magic reads \"" + Printable(header.magic, 16) + "\")");
  set.name = Field(header.name, sizeof header.name);
  set.description = Field(header.description, sizeof header.description);

  for (int n = 0; n < header.parameterizerUnits; ++n) {
    // Units are added as they are found: the counts are not trusted.
    auto &unit = set.parameterizerUnits.emplace_back();
    cursor.Fixed(SetPart::ParameterizerRecord, n, unit.record);
    // A negative size becomes at least 2147483648 in the cast, which Take refuses when fewer bytes
    // are left.
    cursor.Image(SetPart::PlpImage, n, static_cast<uint32_t>(unit.record.plpImageSize),
                 unit.plpImage);
    cursor.Image(SetPart::SdImage, n, static_cast<uint32_t>(unit.record.sdImageSize), unit.sdImage);
  }
  for (int n = 0; n < header.labelerUnits; ++n) {
    auto &unit = set.labelerUnits.emplace_back();
    cursor.Fixed(SetPart::LabelerRecord, n, unit.record);
    cursor.Image(SetPart::LabelerImage, n, unit.record.imageSize, unit.image);
  }
  for (int n = 0; n < header.decoderUnits; ++n) {
    auto &unit = set.decoderUnits.emplace_back();
    cursor.Fixed(SetPart::DecoderRecord, n, unit.record);
    cursor.Image(SetPart::NetworkImage, n, unit.record.networkImageSize, unit.network);
    cursor.Image(SetPart::BigramImage, n, unit.record.bigramImageSize, unit.bigram);
    cursor.Image(SetPart::TrigramImage, n, unit.record.trigramImageSize, unit.trigram);
  }
  local.end = cursor.At();
  // Measured before the end byte is taken, so trailing counts that byte too.
  local.trailing = bytes.size() - local.end;
  if (local.trailing == 1 && bytes.back() == 0) {
    set.endByte = true;
    cursor.Take(SetPart::EndByte, -1, 1);
  }
  // Assigned only on success: when decoding raises, the caller's layout is untouched.
  if (layout != nullptr) *layout = std::move(local);
  return set;
}

SetDescription ReadSetFile(const std::string &path, SetLayout *layout) {
  return DecodeSet(ReadSetBytes(path), path, layout);
}

}  // namespace zento
