/*
 * Loads a set file into bytes and parsed units, and finds units or images by name. LoadSet first
 * measures the file in two passes that keep no image bytes, StructureSize through the engine's
 * reader and InflatedSize through zlib, and only when the size is within its bound does it read
 * the whole file and decode it. ParseSelection turns command line text into a Selection checked
 * against the set, which SelectedImage then maps to the bytes of one image.
 */
#include "LoadedSet.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Image/SetComposer.h"
#include "engine/Exception.h"

namespace zento {

namespace {

// StructureSize gives the composer's image blocks back with free, so the default delete of
// unique_ptr would not match.
struct FreeDeleter {
  void operator()(void *p) const { free(p); }
};
using Block = std::unique_ptr<uint8_t, FreeDeleter>;

// The bytes that the set's header, records and images take, read in the
// engine's bounded way; 0 when the engine cannot read them.
uint64_t StructureSize(const std::string &path) {
  // The sum starts with the header, so a readable set never yields 0 and 0 can stand for failure.
  SetComposer composer;
  uint64_t size = sizeof(SetInfo);
  try {
    SetInfo header;
    composer.OpenForReading(path.c_str(), &header);
    for (int n = 0; n < header.parameterizerUnits; ++n) {
      ParameterizerUnitInfo record;
      uint8_t *a, *b;
      composer.ReadParameterizerUnit(&record, &a, &b);
      // Ownership is taken straight after the read, so each round frees its images and a later
      // exception leaks none of them.
      Block ha(a), hb(b);
      // The two sizes are signed in the record. The cast keeps a negative one from lowering the
      // sum: -1 counts as 4294967295.
      size += sizeof record + static_cast<uint32_t>(record.plpImageSize) +
              static_cast<uint32_t>(record.sdImageSize);
    }
    for (int n = 0; n < header.labelerUnits; ++n) {
      LabelerUnitInfo record;
      uint8_t *image;
      composer.ReadLabelerUnit(&record, &image);
      Block h(image);
      size += sizeof record + record.imageSize;
    }
    for (int n = 0; n < header.decoderUnits; ++n) {
      DecoderUnitInfo record;
      uint8_t *net, *blm, *tlm;
      composer.ReadDecoderUnit(&record, &net, &blm, &tlm);
      Block hn(net), hb(blm), ht(tlm);
      // Widening the first size makes the whole sum 64-bit, so three large images cannot wrap it.
      size += sizeof record + uint64_t{record.networkImageSize} + record.bigramImageSize +
              record.trigramImageSize;
    }
  } catch (Exception *e) {
    // The engine throws pointers, so the handler owns the exception.
    delete e;
    return 0;
  }
  return size;
}

// The decompressed length of the file, counted in steps without keeping
// the bytes; stops once it passes limit.
uint64_t InflatedSize(const std::string &path, uint64_t limit) {
  // gzopen also passes plain files through unchanged, so an uncompressed set is counted the same
  // way.
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  std::vector<uint8_t> scratch(1u << 20);
  uint64_t total = 0;
  for (;;) {
    const int got = gzread(file, scratch.data(), static_cast<unsigned>(scratch.size()));
    // Both the end of the data (0) and a read error (-1) stop the count, leaving the bytes seen so
    // far.
    if (got <= 0) break;
    total += static_cast<uint64_t>(got);
    if (total > limit) break;
  }
  gzclose(file);
  return total;
}

}  // namespace

LoadedSet LoadSet(const std::string &path) {
  LoadedSet loaded;
  loaded.path = path;
  // A file that does not open raises nothing here; compressed and fileSize just keep their
  // defaults.
  if (FILE *file = fopen(path.c_str(), "rb")) {
    unsigned char magic[2] = {0, 0};
    loaded.compressed = fread(magic, 1, 2, file) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
    struct stat info;
    if (fstat(fileno(file), &info) == 0) loaded.fileSize = static_cast<uint64_t>(info.st_size);
    fclose(file);
  }
  // Nothing is inflated whole before its size is known to be sound: a set
  // the engine reads may carry little after its units, any other at most
  // kMaxInflatedSet bytes.
  const uint64_t structure = StructureSize(path);
  // A structure of 5000000 bytes gives a limit of 6048576; a structure of 0 gives 1 GiB.
  const uint64_t limit = structure != 0 ? structure + kMaxTrailingBytes : kMaxInflatedSet;
  if (InflatedSize(path, limit) > limit) {
    ZENTO_RAISE(Tools, structure != 0
                           ? "Set file " + path + " holds more than " +
                                 std::to_string(kMaxTrailingBytes) + " bytes after its last unit"
                           : "Set file " + path + " inflates to more than " +
                                 std::to_string(kMaxInflatedSet) + " bytes");
  }
  loaded.bytes = ReadSetBytes(path, &loaded.streamProblem);
  loaded.set = DecodeSet(loaded.bytes, path, &loaded.layout);
  return loaded;
}

std::string ParseSelection(const std::string &text, const SetDescription &set, Selection &out) {
  // After an error out may be half filled, for example with a kind but unit still -1, so use it
  // only when "" comes back.
  out = Selection{};
  if (text == "header") return "";
  size_t colon = text.find(':');
  if (colon == std::string::npos)
    return "'" + text + "' names no unit (header, parameterizer:N, labeler:N or decoder:N)";
  std::string kind = text.substr(0, colon);
  std::string rest = text.substr(colon + 1);
  // "decoder:1:bigram" splits into kind "decoder", number "1" and image "bigram". Without a second
  // colon substr takes all of rest as the number.
  size_t second = rest.find(':');
  std::string number = rest.substr(0, second);
  if (second != std::string::npos) out.image = rest.substr(second + 1);

  size_t count = 0;
  const char *images = "";
  if (kind == "parameterizer") {
    out.kind = Selection::Parameterizer, count = set.parameterizerUnits.size(), images = "plp, sd";
  } else if (kind == "labeler") {
    out.kind = Selection::Labeler, count = set.labelerUnits.size(), images = "image";
  } else if (kind == "decoder") {
    out.kind = Selection::Decoder, count = set.decoderUnits.size(),
    images = "network, bigram, trigram";
  } else {
    return "unknown unit kind '" + kind + "' (parameterizer, labeler or decoder)";
  }
  char *end = nullptr;
  long n = strtol(number.c_str(), &end, 10);
  // The empty text needs its own test because strtol would read it as 0. A number too big for long
  // is clamped to the largest long and then fails the count test below.
  if (number.empty() || *end != '\0' || n < 0) return "bad unit number '" + number + "'";
  if (static_cast<size_t>(n) >= count)
    return "the set has " + std::to_string(count) + " " + kind + " unit" + (count == 1 ? "" : "s") +
           ", no unit " + number;
  // The unit must be set before the image name is checked, because SelectedImage indexes with it.
  out.unit = static_cast<int>(n);
  if (!out.image.empty() && SelectedImage(set, out) == nullptr)
    return "unknown image '" + out.image + "' of a " + kind + " unit (" + images + ")";
  return "";
}

// The pointer leads into set and lasts only as long as its unit vectors stay unchanged. An image
// the unit lacks is an empty vector, not null. A unit out of range makes at() throw.
const std::vector<uint8_t> *SelectedImage(const SetDescription &set, const Selection &s) {
  switch (s.kind) {
    case Selection::Parameterizer: {
      const auto &u = set.parameterizerUnits.at(static_cast<size_t>(s.unit));
      if (s.image == "plp") return &u.plpImage;
      if (s.image == "sd") return &u.sdImage;
      return nullptr;
    }
    case Selection::Labeler:
      if (s.image == "image") return &set.labelerUnits.at(static_cast<size_t>(s.unit)).image;
      return nullptr;
    case Selection::Decoder: {
      const auto &u = set.decoderUnits.at(static_cast<size_t>(s.unit));
      if (s.image == "network") return &u.network;
      if (s.image == "bigram") return &u.bigram;
      if (s.image == "trigram") return &u.trigram;
      return nullptr;
    }
    case Selection::Header:
      break;
  }
  return nullptr;
}

}  // namespace zento
