// Assembles a recognition set from a trained model folder, compiled
// networks and compiled language model images:
//
//   parameterizer unit 0: plp.img and sd.img of the model folder, the
//     silence detector settings and description of its parameterizer.txt
//     (lines "sdStay N", "sdEnter N", "sdHalfWindow N",
//     "sdEnergyThreshold F", "description TEXT");
//   labeler unit 0: the fast labeler (labeler-fast.img), adaptable;
//   labeler unit 1: the full labeler (labeler.img) of the same model,
//     adaptable;
//   decoder unit 0: the word network with its bigram and trigram images;
//   decoder unit 1 (when given): the phone recogniser, a phone-loop network
//     with its bigram image.
//
// Before writing, the images are checked against each other: both labeler
// images carry the same tied triphone table, every network was compiled
// for it, and every bigram and trigram image for its network.
//
// Failures raise an Exception with ModuleCode Tools.
#pragma once

#include <cstdint>
#include <string>

#include "writers/DecoderUnitBuilder.h"
#include "writers/SetFileWriter.h"
#include "writers/UnitRecords.h"

namespace zento::build {

struct SetInputs {
  std::string modelFolder;
  std::string wordNetwork, wordBigram, wordTrigram;  // trigram empty: none
  std::string phoneNetwork, phoneBigram;             // both empty: no phone recogniser
};

struct SetSettings {
  std::string name = "en";  // at most 31 bytes
  std::string description;  // at most 1023 bytes
  uint16_t fastOutputs = 64;
  uint16_t fastEvaluations = 500;  // the engine uses at least 500
  DecoderUnitSettings words = WordDefaults();
  DecoderUnitSettings phones = PhoneDefaults();

  // Language model weight 16, insertion penalty 0, one final hypothesis,
  // 10 tree copies, beam -70 and bandwidth -60 (log10 units), no silence
  // break, normalisation every 100 frames, emission floor -10 (the weight
  // and the beams chosen on 100 utterances of the English development
  // corpus; narrower beams lose many words).
  static DecoderUnitSettings WordDefaults();
  // As the words, with 5 final hypotheses (the phone-mode result list).
  static DecoderUnitSettings PhoneDefaults();
};

class SetAssembler {
 public:
  // The parameterizer settings of a parameterizer.txt.
  static ParameterizerUnitSettings ReadParameterizerSettings(const std::string &path);

  static SetDescription Assemble(const SetInputs &inputs, const SetSettings &settings);
};

}  // namespace zento::build
