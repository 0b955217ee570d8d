// What the set fuzz targets share: an input put in a memory file, a gzip
// stream of bytes, and set loading as the engine does it.
#pragma once

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Image/SetComposer.h"
#include "engine/Exception.h"

namespace zento::fuzz {

// The path of one memory file per process, holding size bytes of data.
inline std::string PutInMemoryFile(const uint8_t *data, size_t size) {
  static int fd = memfd_create("zento_fuzz_set", 0);
  if (fd < 0) abort();
  if (ftruncate(fd, 0) != 0) abort();
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) abort();
  return "/proc/self/fd/" + std::to_string(fd);
}

// data as one gzip stream at level 1, as sets are written.
inline std::vector<uint8_t> Gzip(const uint8_t *data, size_t size) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) abort();
  std::vector<uint8_t> out(deflateBound(&z, size));
  z.next_in = const_cast<uint8_t *>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Set loading in container order, each image freed once read; a failure
// is dropped.
inline void LoadSet(const std::string &path) {
  struct FreeDeleter {
    void operator()(void *p) const { free(p); }
  };
  using Block = std::unique_ptr<uint8_t, FreeDeleter>;
  SetComposer composer;
  try {
    SetInfo header;
    composer.OpenForReading(path.c_str(), &header);
    for (int n = 0; n < header.parameterizerUnits; ++n) {
      ParameterizerUnitInfo record;
      uint8_t *a, *b;
      composer.ReadParameterizerUnit(&record, &a, &b);
      Block ha(a), hb(b);
    }
    for (int n = 0; n < header.labelerUnits; ++n) {
      LabelerUnitInfo record;
      uint8_t *image;
      composer.ReadLabelerUnit(&record, &image);
      Block h(image);
    }
    for (int n = 0; n < header.decoderUnits; ++n) {
      DecoderUnitInfo record;
      uint8_t *net, *blm, *tlm;
      composer.ReadDecoderUnit(&record, &net, &blm, &tlm);
      Block hn(net), hb(blm), ht(tlm);
    }
    composer.Close();
  } catch (Exception *e) {
    delete e;
  }
}

}  // namespace zento::fuzz
