// Small set files for tests of the set container and of zento-set: byte
// patterns standing for images, a set of every unit kind, and a temporary
// folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writers/SetFileWriter.h"

namespace zento::fixtures {

using Bytes = std::vector<uint8_t>;

// Deterministic bytes that compress well; seed varies them.
Bytes Pattern(size_t size, uint8_t seed);
// Bytes that do not compress.
Bytes Noise(size_t size);
// Pattern whose bytes 0x74..0x77 give its size, as a labeler image's
// header does (the composer checks that field against the record).
Bytes LabelerPattern(size_t size, uint8_t seed);
// Pattern followed by its digest trailer, as decoder images end.
Bytes WithTrailer(size_t size, uint8_t seed);
// A record whose every byte is seed + its offset (the writer then fills
// the size fields).
template <typename Record>
Record Filled(uint8_t seed) {
  Record r;
  uint8_t *p = reinterpret_cast<uint8_t *>(&r);
  for (size_t i = 0; i < sizeof r; ++i) p[i] = static_cast<uint8_t>(seed + i);
  return r;
}

// One parameterizer unit, two labeler units (the second without image) and
// two decoder units (the second without trigram, with a bigram image that
// is only its trailer). Images are patterns, not models.
SetDescription SmallSet();

Bytes FileBytes(const std::string &path);
void PutFile(const std::string &path, const Bytes &bytes);

// A fresh folder under the test temporary folder, removed with its files.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &Path() const { return path_; }
  std::string File(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace zento::fixtures
