/*
 * Gathers feature frames from several files into one flat vector, thinning and capping them on the
 * way. The file reader tells the two formats apart by the first eight bytes and hands each frame
 * to a callback. The sampling state belongs to the caller of the reader, so the step count runs on
 * across file boundaries.
 */
#include "FeatureSample.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "engine/Exception.h"

namespace zento {

namespace {

constexpr char kChunkMagic[8] = {'Z', 'T', 'F', 'E', 'A', 'T', '0', '1'};
constexpr uint32_t kNoFrames = 0xFFFFFFFFu;

// Closes the file on every way out, including a raised exception; unique_ptr does not call it for
// a failed open.
struct FileCloser {
  void operator()(FILE *f) const { std::fclose(f); }
};

// Hands every frame of the file to offer.
void ReadFile(const std::string &path, uint32_t dimension,
              const std::function<void(const float *)> &offer) {
  std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) ZENTO_RAISE(Tools, "Cannot open " + path);
  const auto broken = [&path] { ZENTO_RAISE(Tools, path + ": not whole frames of the dimension"); };
  std::vector<float> frame(dimension);
  char magic[8] = {};
  const size_t got = std::fread(magic, 1, sizeof magic, f.get());
  if (got == sizeof magic && std::memcmp(magic, kChunkMagic, sizeof magic) == 0) {
    uint32_t head[2];
    if (std::fread(head, sizeof head, 1, f.get()) != 1 || head[0] != dimension) broken();
    for (uint32_t u = 0; u < head[1]; ++u) {
      uint32_t fields[2];
      if (std::fread(fields, sizeof fields, 1, f.get()) != 1 || fields[0] > 4096) broken();
      // Skips the id. Seeking past the end of a file can succeed, so a cut-off file may show only
      // at the next read.
      if (std::fseek(f.get(), fields[0], SEEK_CUR) != 0) broken();
      // The marker value stands for an utterance without frames, not for a huge count.
      const uint32_t frames = fields[1] == kNoFrames ? 0 : fields[1];
      for (uint32_t t = 0; t < frames; ++t) {
        if (std::fread(frame.data(), sizeof(float), dimension, f.get()) != dimension) broken();
        offer(frame.data());
      }
    }
    return;
  }
  // Plain float32 frames.
  if (std::fseek(f.get(), 0, SEEK_SET) != 0) broken();
  for (;;) {
    const size_t n = std::fread(frame.data(), sizeof(float), dimension, f.get());
    if (n == 0) break;
    // With dimension 40, a file of 100 floats gives two frames and then 20 floats, which raises.
    if (n != dimension) broken();
    offer(frame.data());
  }
}

}  // namespace

std::vector<float> ReadFeatureSample(const std::vector<std::string> &paths, uint32_t dimension,
                                     uint32_t every, size_t limit) {
  if (dimension == 0) ZENTO_RAISE(Tools, "Frames need a dimension");
  std::vector<float> out;
  const uint64_t step = every == 0 ? 1 : every;
  uint64_t seen = 0;
  const auto full = [&] { return limit != 0 && out.size() / dimension >= limit; };
  const auto offer = [&](const float *frame) {
    // With step 3, frames 0, 3 and 6 are kept. Once the limit is reached, the rest of the current
    // file is still read and checked, but no further file is opened.
    if (seen++ % step == 0 && !full()) out.insert(out.end(), frame, frame + dimension);
  };
  for (const std::string &path : paths) {
    if (full()) break;
    ReadFile(path, dimension, offer);
  }
  return out;
}

}  // namespace zento
