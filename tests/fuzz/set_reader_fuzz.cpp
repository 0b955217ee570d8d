// Fuzzes the set readers with arbitrary files: the engine's SetComposer
// (set loading in container order, and the header-only GetNewSetInfo) and
// the writer library's structural reader, whose units then go through the
// engine's image readers as unit creation would hand them over.
//
// Each input is read as it is (a plain set, or a gzip stream when it starts
// like one) and, when it is not already gzip, once more compressed, so that
// mutations of the plain layout also reach the reader through zlib.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Image/BigramImage.h"
#include "Image/LabelerImage.h"
#include "Image/NetImage.h"
#include "Image/PlpImage.h"
#include "Image/SilenceDetectorImage.h"
#include "Image/TrigramImage.h"
#include "SetLoading.h"
#include "engine/Exception.h"
#include "writers/SetFileReader.h"

namespace {

using namespace zento;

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
  fuzz::LoadSet(path);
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
  ReadAll(fuzz::PutInMemoryFile(data, size));
  if (size < 2 || data[0] != 0x1f || data[1] != 0x8b) {
    std::vector<uint8_t> packed = fuzz::Gzip(data, size);
    ReadAll(fuzz::PutInMemoryFile(packed.data(), packed.size()));
  }
  return 0;
}
