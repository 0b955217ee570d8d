// Feature frames for building and checking fast-labeler tables, read from
// files of labeler-input frames: the feature chunks of a training run
// ("ZTFEAT01", dimension, utterance count, then per utterance the id length,
// the frame count, the id and the frames) or plain files of little-endian
// float32 frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zento {

// Every every-th frame (1: all) of the files, in file order, D floats each,
// at most limit frames (0: no limit). Raises (ModuleCode Tools) for a file
// that cannot be read or is not of whole frames of dimension D.
std::vector<float> ReadFeatureSample(const std::vector<std::string> &paths, uint32_t dimension,
                                     uint32_t every, size_t limit);

}  // namespace zento
