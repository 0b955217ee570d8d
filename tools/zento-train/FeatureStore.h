// The feature cache of a training run: the labeler-input frames of a chunk
// of utterances in one binary file ("ZTFEAT01", utterance count, then per
// utterance its id, frame count and frames × dimension floats), written
// atomically, so that later stages and reruns read instead of recomputing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zento::train {

struct UtteranceFeatures {
  std::string id;
  uint32_t frames = 0;      // 0xFFFFFFFF: a recording without frames (no data)
  std::vector<float> data;  // frames × dimension
};

void WriteFeatureChunk(const std::string &path, uint32_t dimension,
                       const std::vector<UtteranceFeatures> &utterances);
// Raises for a file that is not a chunk of this dimension.
std::vector<UtteranceFeatures> ReadFeatureChunk(const std::string &path, uint32_t dimension);

}  // namespace zento::train
