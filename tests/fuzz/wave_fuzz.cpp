// Fuzzes the scan of wave files: whatever the bytes, the scan ends, and a
// file it accepts has its data chunk where it says; the samples are then
// decoded from the bytes that are there.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Image/WaveHeader.h"
#include "engine/Exception.h"
#include "writers/WaveWriter.h"

using namespace zento;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  WaveLayout layout;
  if (WaveHeader::Scan(data, size, &layout) != WaveScan::Ok) return 0;
  if (layout.dataOffset > size || layout.dataSizeOffset + 4 != layout.dataOffset) abort();
  try {
    const WaveContent c = ReadWave(std::vector<uint8_t>(data, data + size));
    const uint64_t width = c.encoding == WaveEncoding::Pcm16 ? 2 : 1;
    if (c.samples.size() * width > size - layout.dataOffset) abort();
  } catch (Exception *e) {
    delete e;
  }
  return 0;
}
