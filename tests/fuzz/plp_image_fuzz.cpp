// Fuzzes the PLP image validation; a valid image must read into settings
// that write and read again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Image/PlpImage.h"
#include "engine/Exception.h"
#include "writers/PlpImageWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zento;
  std::unique_ptr<uint8_t[]> block(new uint8_t[size == 0 ? 1 : size]);
  if (size != 0) memcpy(block.get(), data, size);
  try {
    const PlpImage view = PlpImage::Validate(block.get(), size, ModuleCode::Parameterizer);
    // What the front end divides by or sizes tables with.
    if (view.FftLength() < 4 || view.FrameShift() < 1 || view.Order() < 1 ||
        (view.BandCount() != 0 && view.BandCount() < 3)) {
      abort();
    }
  } catch (Exception *e) {
    delete e;
    return 0;
  }
  const std::vector<uint8_t> once = WritePlpImage(ReadPlpImage(block.get(), size));
  if (WritePlpImage(ReadPlpImage(once)) != once) abort();
  return 0;
}
