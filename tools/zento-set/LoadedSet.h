// A set file as the tool sees it: the decompressed bytes, where each piece
// lies, and the parsed units.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writers/SetFileReader.h"

namespace zento {

struct LoadedSet {
  std::string path;
  bool compressed = false;    // a gzip stream (else a plain file)
  uint64_t fileSize = 0;      // bytes on disk
  std::string streamProblem;  // a damaged or cut gzip stream, else ""
  std::vector<uint8_t> bytes;
  SetLayout layout;
  SetDescription set;
};

// Bounds of what LoadSet inflates: after the units of a set that the
// engine reads, at most 1 MiB; any other set at most 1 GiB in all.
constexpr uint64_t kMaxTrailingBytes = uint64_t{1} << 20;
constexpr uint64_t kMaxInflatedSet = uint64_t{1} << 30;

// Reads and parses path. A stream problem is kept in streamProblem and the
// bytes before it are parsed; a structure that does not fit the bytes
// raises an Exception (ModuleCode Tools) naming the piece, and so does a
// set that inflates beyond the bounds above (before it is held in memory).
LoadedSet LoadSet(const std::string &path);

// A unit or one of its images named on the command line:
// "header", "parameterizer:N", "labeler:N", "decoder:N", optionally
// followed by ":plp" or ":sd", ":image", ":network", ":bigram" or ":trigram".
struct Selection {
  enum Kind { Header, Parameterizer, Labeler, Decoder } kind = Header;
  int unit = -1;
  std::string image;  // "" for the whole unit
};

// Returns "" or what is wrong with text for this set.
std::string ParseSelection(const std::string &text, const SetDescription &set, Selection &out);

// The bytes of an image of a unit, or null for an unknown image name.
const std::vector<uint8_t> *SelectedImage(const SetDescription &set, const Selection &selection);

}  // namespace zento
