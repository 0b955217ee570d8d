// Writes complete recognition set files from a plain in-memory description.
//
// The description states only what matters: the set's name and description
// and, per unit, its record and image bytes. The writer fills the magic, the
// unit counts and every image size field of the records from the byte
// blocks, and lays the units out in container order: parameterizer units,
// labeler units, decoder units, then the optional end byte. Decoder images
// are written as given; they carry their digest trailers already
// (AppendDigestTrailer in DigestTrailer.h).
//
// Failures raise an Exception with ModuleCode Tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zento.h"

namespace zento {

struct SetDescription {
  struct ParameterizerUnit {
    ParameterizerUnitInfo record{};
    std::vector<uint8_t> plpImage;  // image A
    std::vector<uint8_t> sdImage;   // image B
  };
  struct LabelerUnit {
    LabelerUnitInfo record{};
    std::vector<uint8_t> image;
  };
  struct DecoderUnit {
    DecoderUnitInfo record{};
    std::vector<uint8_t> network;  // each with its digest trailer
    std::vector<uint8_t> bigram;
    std::vector<uint8_t> trigram;  // empty: no trigram model
  };

  std::string name;         // at most 31 bytes
  std::string description;  // at most 1023 bytes
  std::vector<ParameterizerUnit> parameterizerUnits;
  std::vector<LabelerUnit> labelerUnits;
  std::vector<DecoderUnit> decoderUnits;
  bool endByte = false;  // one byte of value 0 after the last decoder unit
};

// Where each piece of a set sits in the decompressed byte sequence.
enum class SetPart {
  Header,
  ParameterizerRecord,
  PlpImage,
  SdImage,
  LabelerRecord,
  LabelerImage,
  DecoderRecord,
  NetworkImage,
  BigramImage,
  TrigramImage,
  EndByte,
};

struct SetSpan {
  SetPart part;
  int unit;  // unit number, -1 for the header and the end byte
  uint64_t offset;
  uint64_t size;  // 0 for an absent image
};

struct SetLayout {
  std::vector<SetSpan> spans;  // in file order, absent images included
  uint64_t end = 0;            // offset just after the last decoder unit
  uint64_t trailing = 0;       // bytes after that (the end byte included)
};

// "decoder unit 0 network image", "header", "end byte".
std::string SetSpanName(const SetSpan &span);

enum class SetCompression {
  Level1,  // gzip stream at compression level 1, as the engine writes sets
  None,    // the plain byte sequence (the engine reads it just the same)
};

// The decompressed byte sequence of the set, sizes and counts filled in.
std::vector<uint8_t> EncodeSet(const SetDescription &set, SetLayout *layout = nullptr);

void WriteSetFile(const std::string &path, const SetDescription &set,
                  SetCompression compression = SetCompression::Level1);

// Writes bytes as they are (for example an encoded set that a test has
// altered), compressed or not.
void WriteSetBytes(const std::string &path, const std::vector<uint8_t> &bytes,
                   SetCompression compression = SetCompression::Level1);

}  // namespace zento
