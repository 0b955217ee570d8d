// Fuzzes the set readers with arbitrary files: the engine's SetComposer
// (set loading in container order, and the header-only GetNewSetInfo) and
// the writer library's structural reader, whose units then go through the
// engine's image readers as unit creation would hand them over.
//
// Each input is read as it is (a plain set, or a gzip stream when it starts
// like one) and, when it is not already gzip, once more compressed, so that
// mutations of the plain layout also reach the reader through zlib.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Image/BigramImage.h"
#include "Image/LabelerImage.h"
#include "Image/NetImage.h"
#include "Image/PlpImage.h"
#include "Image/SetComposer.h"
#include "Image/SilenceDetectorImage.h"
#include "Image/TrigramImage.h"
#include "engine/Exception.h"
#include "writers/SetFileReader.h"

namespace {

using namespace zento;

struct FreeDeleter {
  void operator()(void *p) const { free(p); }
};
using Block = std::unique_ptr<uint8_t, FreeDeleter>;

int MemoryFile() {
  static int fd = memfd_create("set_reader_fuzz", 0);
  if (fd < 0) abort();
  return fd;
}

std::string PutInput(const uint8_t *data, size_t size) {
  int fd = MemoryFile();
  if (ftruncate(fd, 0) != 0) abort();
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) abort();
  return "/proc/self/fd/" + std::to_string(fd);
}

std::vector<uint8_t> Gzip(const uint8_t *data, size_t size) {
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

// Set loading as the engine does it.
void Load(const std::string &path) {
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

template <typename F>
void Try(F &&f) {
  try {
    f();
  } catch (Exception *e) {
    delete e;
  }
}

void ReadImages(const SetDescription &set) {
  constexpr ModuleCode code = ModuleCode::Tools;
  for (const auto &u : set.parameterizerUnits) {
    Try([&] { PlpImage::Validate(u.plpImage.data(), u.plpImage.size(), code); });
    Try([&] { SilenceDetectorImage::Validate(u.sdImage.data(), u.sdImage.size(), code); });
  }
  for (const auto &u : set.labelerUnits)
    Try([&] { LabelerImage::Validate(u.image.data(), u.image.size(), code); });
  for (const auto &u : set.decoderUnits) {
    Try([&] {
      NetImage net = NetImage::Open(u.network.data(), u.network.size(), code);
      BigramImage::Open(u.bigram.data(), u.bigram.size(), net, code);
    });
    if (!u.trigram.empty())
      Try([&] { TrigramImage::Open(u.trigram.data(), u.trigram.size(), code); });
  }
}

void ReadAll(const std::string &path) {
  Load(path);
  SetInfo header;
  SetComposer::GetNewSetInfo(path.c_str(), &header);
  try {
    std::string problem;
    std::vector<uint8_t> bytes = ReadSetBytes(path, &problem);
    SetLayout layout;
    ReadImages(DecodeSet(bytes, path, &layout));
  } catch (Exception *e) {
    delete e;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ReadAll(PutInput(data, size));
  if (size < 2 || data[0] != 0x1f || data[1] != 0x8b) {
    std::vector<uint8_t> packed = Gzip(data, size);
    ReadAll(PutInput(packed.data(), packed.size()));
  }
  return 0;
}
