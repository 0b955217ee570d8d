// The trained model as the engine reads it: a full-labeler model
// description (D = Din, no transform, S = the largest mixture, empty slots
// after each leaf's components), the tied triphone table of every
// triphone of the phone set, and the check that the engine's scorer binds
// a written image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AcousticModel.h"
#include "Image/TiedlistRecord.h"
#include "writers/LabelerImageWriter.h"

namespace zento::train {

// Silence and non-speech first as context-free records (blank contexts),
// then one record per (left, centre, right) of the other centre phones
// over all phones as contexts. Probabilities: the leaves' self-loops, the
// forward and exit transitions their complements.
std::vector<TiedlistRecord> BuildTiedTable(const AcousticModel &model);

// Cost constants LabelerCostConstant(w, 1/σ²); the tied table above; a
// regression tree of one class.
LabelerModel BuildLabelerModel(const AcousticModel &model, const std::string &identifier);

// Reads the image back with the engine's reader and binds it with the
// engine's scorer (full or fast labeler); raises (ModuleCode Tools) when
// either refuses it.
void CheckLabelerImage(const std::vector<uint8_t> &image, bool full);

}  // namespace zento::train
