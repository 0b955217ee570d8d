/*
 * Builds the byte sequence of a set in memory and writes it to disk, plain or as a gzip stream.
 * EncodeSet checks the limits, fills in the header and appends every piece through one lambda that
 * also records its span, so layout and bytes cannot drift apart. WriteSetBytes knows nothing of
 * the structure and stores whatever bytes it is given.
 */
#include "writers/SetFileWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/Exception.h"

namespace zento {

namespace {

// 15 characters and the terminator fill the 16 bytes exactly, and EncodeSet copies all of them.
constexpr char kMagic[16] = "ZENTO_SET_002.0";
constexpr size_t kMaxTransfer = size_t{1} << 30;

template <typename Record>
void Append(std::vector<uint8_t> &out, const Record &record) {
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&record);
  out.insert(out.end(), bytes, bytes + sizeof record);
}

// Guards the narrowing: a larger image would otherwise be recorded with its size modulo 2^32, and
// the pieces after it would be looked for in the wrong place.
uint32_t SizeOf(const std::vector<uint8_t> &image, const char *what, size_t unit) {
  if (image.size() > std::numeric_limits<uint32_t>::max())
    ZENTO_RAISE(Tools, std::string(what) + " of unit " + std::to_string(unit) +
                           " is larger than 4294967295 bytes");
  return static_cast<uint32_t>(image.size());
}

// The same guard for the 16-bit unit counts, where 65536 units would be written as 0.
uint16_t CountOf(size_t count, const char *what) {
  if (count > std::numeric_limits<uint16_t>::max())
    ZENTO_RAISE(
        Tools, std::string("Too many ") + what + " (" + std::to_string(count) + ", at most 65535)");
  return static_cast<uint16_t>(count);
}

}  // namespace

std::string SetSpanName(const SetSpan &span) {
  const char *kind = "";
  const char *piece = "";
  // The header and the end byte belong to no unit and return at once; the other parts set kind and
  // piece for the name put together at the end.
  switch (span.part) {
    case SetPart::Header:
      return "header";
    case SetPart::EndByte:
      return "end byte";
    case SetPart::ParameterizerRecord:
      kind = "parameterizer", piece = "record";
      break;
    case SetPart::PlpImage:
      kind = "parameterizer", piece = "PLP image";
      break;
    case SetPart::SdImage:
      kind = "parameterizer", piece = "silence detector image";
      break;
    case SetPart::LabelerRecord:
      kind = "labeler", piece = "record";
      break;
    case SetPart::LabelerImage:
      kind = "labeler", piece = "labeler image";
      break;
    case SetPart::DecoderRecord:
      kind = "decoder", piece = "record";
      break;
    case SetPart::NetworkImage:
      kind = "decoder", piece = "network image";
      break;
    case SetPart::BigramImage:
      kind = "decoder", piece = "bigram image";
      break;
    case SetPart::TrigramImage:
      kind = "decoder", piece = "trigram image";
      break;
  }
  return std::string(kind) + " unit " + std::to_string(span.unit) + " " + piece;
}

std::vector<uint8_t> EncodeSet(const SetDescription &set, SetLayout *layout) {
  if (set.name.size() > 31) ZENTO_RAISE(Tools, "Set name longer than 31 bytes: " + set.name);
  if (set.description.size() > 1023) ZENTO_RAISE(Tools, "Set description longer than 1023 bytes");

  SetInfo header;
  // Zeroes the rest of the name and description fields, so that a shorter text is followed by zero
  // bytes, where the reader's Field stops.
  memset(&header, 0, sizeof header);
  memcpy(header.magic, kMagic, sizeof kMagic);
  memcpy(header.name, set.name.data(), set.name.size());
  memcpy(header.description, set.description.data(), set.description.size());
  header.parameterizerUnits = CountOf(set.parameterizerUnits.size(), "parameterizer units");
  header.labelerUnits = CountOf(set.labelerUnits.size(), "labeler units");
  header.decoderUnits = CountOf(set.decoderUnits.size(), "decoder units");

  std::vector<uint8_t> out;
  SetLayout local;
  // The offset is the size of out before the insertion: with 1000 bytes written, a piece of 200
  // gets offset 1000 and the next one 1200. An empty image adds no bytes but still gets its span.
  auto piece = [&](SetPart part, int unit, const uint8_t *data, size_t size) {
    local.spans.push_back({part, unit, out.size(), size});
    if (size != 0) out.insert(out.end(), data, data + size);
  };
  auto record = [&](SetPart part, int unit, const auto &value) {
    piece(part, unit, reinterpret_cast<const uint8_t *>(&value), sizeof value);
  };
  auto image = [&](SetPart part, int unit, const std::vector<uint8_t> &bytes) {
    piece(part, unit, bytes.data(), bytes.size());
  };

  record(SetPart::Header, -1, header);
  for (size_t n = 0; n < set.parameterizerUnits.size(); ++n) {
    const auto &unit = set.parameterizerUnits[n];
    // Works on a copy, as the set is const. Sizes the caller left in the record are overwritten by
    // those of the actual images.
    ParameterizerUnitInfo info = unit.record;
    info.plpImageSize = static_cast<int32_t>(SizeOf(unit.plpImage, "PLP image", n));
    info.sdImageSize = static_cast<int32_t>(SizeOf(unit.sdImage, "Silence detector image", n));
    // Written once the sizes are in and ahead of the images, since a reader learns from the record
    // how many bytes follow.
    record(SetPart::ParameterizerRecord, static_cast<int>(n), info);
    image(SetPart::PlpImage, static_cast<int>(n), unit.plpImage);
    image(SetPart::SdImage, static_cast<int>(n), unit.sdImage);
  }
  for (size_t n = 0; n < set.labelerUnits.size(); ++n) {
    const auto &unit = set.labelerUnits[n];
    LabelerUnitInfo info = unit.record;
    info.imageSize = SizeOf(unit.image, "Labeler image", n);
    record(SetPart::LabelerRecord, static_cast<int>(n), info);
    image(SetPart::LabelerImage, static_cast<int>(n), unit.image);
  }
  for (size_t n = 0; n < set.decoderUnits.size(); ++n) {
    const auto &unit = set.decoderUnits[n];
    DecoderUnitInfo info = unit.record;
    info.networkImageSize = SizeOf(unit.network, "Network image", n);
    info.bigramImageSize = SizeOf(unit.bigram, "Bigram image", n);
    // Without a trigram model this is 0, and the image call below adds only an empty span.
    info.trigramImageSize = SizeOf(unit.trigram, "Trigram image", n);
    record(SetPart::DecoderRecord, static_cast<int>(n), info);
    image(SetPart::NetworkImage, static_cast<int>(n), unit.network);
    image(SetPart::BigramImage, static_cast<int>(n), unit.bigram);
    image(SetPart::TrigramImage, static_cast<int>(n), unit.trigram);
  }
  // Taken before the end byte, so trailing comes out as 1 with it and 0 without.
  local.end = out.size();
  if (set.endByte) {
    const uint8_t end = 0;
    piece(SetPart::EndByte, -1, &end, 1);
  }
  local.trailing = out.size() - local.end;
  if (layout != nullptr) *layout = std::move(local);
  return out;
}

void WriteSetBytes(const std::string &path, const std::vector<uint8_t> &bytes,
                   SetCompression compression) {
  // Takes the error as a value because closing the file can change errno. It raises and does not
  // return, and the code after each call relies on that.
  auto fail = [&](int error) {
    ZENTO_RAISE(Tools, "Cannot write set file " + path + ": " + strerror(error));
  };
  if (compression == SetCompression::None) {
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) fail(errno);
    size_t put = bytes.empty() ? 0 : fwrite(bytes.data(), 1, bytes.size(), file);
    // Saved before fclose can overwrite it.
    int error = errno;
    // Buffered bytes may reach the disk only here, so a failed close is a failed write. After a
    // short write the earlier error is reported instead.
    if (fclose(file) != 0 && put == bytes.size()) fail(errno);
    if (put != bytes.size()) fail(error);
    return;
  }
  errno = 0;
  gzFile file = gzopen(path.c_str(), "wb1");
  if (file == nullptr) fail(errno);
  const uint8_t *at = bytes.data();
  size_t left = bytes.size();
  // Goes in steps of at most 1 GiB, which fit the int that gzwrite returns: 2.5 GiB take three
  // calls.
  while (left > 0) {
    unsigned step = static_cast<unsigned>(std::min(left, kMaxTransfer));
    if (gzwrite(file, at, step) != static_cast<int>(step)) {
      int error = errno;
      // Releases the handle before fail raises; the errno of the write is already saved.
      gzclose(file);
      fail(error);
    }
    at += step;
    left -= step;
  }
  // zlib writes its remaining data and the stream's trailer on closing, so some errors show up
  // only now.
  if (gzclose(file) != Z_OK) fail(errno);
}

void WriteSetFile(const std::string &path, const SetDescription &set, SetCompression compression) {
  // The set is encoded before the file is opened, so one that EncodeSet refuses leaves an existing
  // file as it was.
  WriteSetBytes(path, EncodeSet(set), compression);
}

}  // namespace zento
