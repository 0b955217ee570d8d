// Fuzzes the silence detector image validation: every model component of
// an image that passes is read in full, then the image is read into a model
// and written again; writing what was read back must be stable.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Image/SilenceDetectorImage.h"
#include "engine/Exception.h"
#include "writers/SilenceDetectorImageWriter.h"

namespace {

using namespace zento;

volatile uint32_t sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::unique_ptr<uint8_t[]> block(new uint8_t[size == 0 ? 1 : size]);
  if (size != 0) memcpy(block.get(), data, size);
  try {
    const SilenceDetectorImage v =
        SilenceDetectorImage::Validate(block.get(), size, ModuleCode::Parameterizer);
    uint32_t sum = v.IsMismatch() ? 1 : 0;
    for (int32_t m = 0; m < v.ModelCount(); ++m) {
      for (int32_t k = 0; k < v.Components(); ++k) {
        const float *c = v.Component(m, k);
        for (size_t i = 0; i < v.ComponentStride(); ++i) {
          uint32_t b;
          memcpy(&b, c + i, sizeof b);
          sum += b;
        }
      }
    }
    sink = sum;
  } catch (Exception *e) {
    delete e;
    return 0;
  }
  const std::vector<uint8_t> once =
      WriteSilenceDetectorImage(ReadSilenceDetectorImage(block.get(), size));
  const std::vector<uint8_t> twice = WriteSilenceDetectorImage(ReadSilenceDetectorImage(once));
  if (once != twice) abort();
  return 0;
}
