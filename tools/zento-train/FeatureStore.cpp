/*
 * Saves and loads a chunk of utterance features as raw native-endian integers and floats behind a
 * magic and a header of dimension and count. The writer fills a temporary file and renames it only
 * when complete, and the reader raises on a mismatch or a short read.
 */
#include "FeatureStore.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/Exception.h"

namespace zento::train {

namespace {
// Frame count that marks a recording without data, as distinct from one with 0 frames.
constexpr uint32_t kNoFrames = 0xFFFFFFFFu;
constexpr char kMagic[8] = {'Z', 'T', 'F', 'E', 'A', 'T', '0', '1'};

struct FileCloser {
  void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;
}  // namespace

void WriteFeatureChunk(const std::string &path, uint32_t dimension,
                       const std::vector<UtteranceFeatures> &utterances) {
  const std::string temporary = path + ".tmp";
  {
    File f(std::fopen(temporary.c_str(), "wb"));
    if (!f) ZENTO_RAISE(Tools, "cannot write " + temporary);
    bool ok = std::fwrite(kMagic, 1, 8, f.get()) == 8;
    const uint32_t head[2] = {dimension, static_cast<uint32_t>(utterances.size())};
    ok = ok && std::fwrite(head, sizeof head, 1, f.get()) == 1;
    for (const UtteranceFeatures &u : utterances) {
      // The reader derives the number of floats from frames × dimension, so data must have exactly
      // that size or the following records would be read out of step.
      const uint32_t fields[2] = {static_cast<uint32_t>(u.id.size()), u.frames};
      ok = ok && std::fwrite(fields, sizeof fields, 1, f.get()) == 1;
      ok = ok && std::fwrite(u.id.data(), 1, u.id.size(), f.get()) == u.id.size();
      ok = ok && std::fwrite(u.data.data(), sizeof(float), u.data.size(), f.get()) == u.data.size();
    }
    // The flush brings errors in buffered output to light here, because FileCloser discards the
    // result of fclose.
    if (!ok || std::fflush(f.get()) != 0) ZENTO_RAISE(Tools, "cannot write " + temporary);
  }
  // The scope above has closed the file by now, so the final name only appears on complete
  // contents.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    ZENTO_RAISE(Tools, "cannot rename " + temporary);
  }
}

std::vector<UtteranceFeatures> ReadFeatureChunk(const std::string &path, uint32_t dimension) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) ZENTO_RAISE(Tools, "cannot open " + path);
  auto bad = [&path]() { ZENTO_RAISE(Tools, path + ": not a feature chunk of this model"); };
  char magic[8];
  uint32_t head[2];
  if (std::fread(magic, 1, 8, f.get()) != 8 || std::memcmp(magic, kMagic, 8) != 0 ||
      std::fread(head, sizeof head, 1, f.get()) != 1 || head[0] != dimension) {
    bad();
  }
  std::vector<UtteranceFeatures> utterances(head[1]);
  for (UtteranceFeatures &u : utterances) {
    uint32_t fields[2];
    if (std::fread(fields, sizeof fields, 1, f.get()) != 1 || fields[0] > 4096) bad();
    u.id.resize(fields[0]);
    u.frames = fields[1];
    // Without this test the marker would be multiplied by the dimension as if it were a real
    // length.
    if (fields[1] != kNoFrames) u.data.resize(static_cast<size_t>(fields[1]) * dimension);
    if (std::fread(u.id.data(), 1, u.id.size(), f.get()) != u.id.size() ||
        std::fread(u.data.data(), sizeof(float), u.data.size(), f.get()) != u.data.size()) {
      bad();
    }
  }
  return utterances;
}

}  // namespace zento::train
