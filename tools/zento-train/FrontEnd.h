// The front end as training sees it: the raw PLP statics of a recording
// (what the silence detectors score), and the feature vectors that the
// engine's own parameterizer module delivers to the labeler for one
// recording in a fresh module (a one-file recognition run), keeping only
// the frames the labeler scores.
//
// Failures raise an Exception with ModuleCode Tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zento.h"

namespace zento::train {

struct FrontEndImages {
  std::vector<uint8_t> plp;
  std::vector<uint8_t> sd;
  ParameterizerUnitInfo record{};
};

class FrontEnd {
 public:
  static constexpr int32_t kBlock = 4000;  // samples per sound block (¼ s at 16 kHz)
  // The longest recording that fits the module's buffers without a
  // second thread: 76 blocks, 1900 frames.
  static constexpr size_t kMaximumSamples = 76 * static_cast<size_t>(kBlock);

  // The statics (order values per frame, coefficient 0 the log energy) of
  // every frame; analysed[t] is 0 for a frame that had no usable signal.
  static void Statics(const std::vector<uint8_t> &plpImage, const std::vector<int16_t> &samples,
                      std::vector<float> &statics, std::vector<uint8_t> &analysed);

  // The labeler's input: the frames of status 1 (speech) without a
  // component exactly 0.0, 3 × order values each, appended to features.
  // Returns the number of frames, or −1 when the recording is longer than
  // kMaximumSamples.
  static int32_t Features(const FrontEndImages &images, const std::vector<int16_t> &samples,
                          std::vector<float> &features);
};

}  // namespace zento::train
