// Decoder units of a set from a few settings: the DecoderUnitInfo record,
// uniform language models over a network's words, and complete units
// (record, network, bigram and trigram images) ready for SetDescription.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writers/BigramImageWriter.h"
#include "writers/NetImageWriter.h"
#include "writers/SetFileWriter.h"
#include "writers/TrigramImageWriter.h"

namespace zento {

// Values in the record's own units (log10 units for beam, bandwidth,
// penalty and floor; with M = 1000 a beam of -20 is 20000 cost units).
struct DecoderUnitSettings {
  std::string text;  // at most 1023 bytes, stored NUL-terminated
  uint16_t languageModelWeight = 10;
  int16_t insertionPenalty = 0;
  uint16_t finalHypotheses = 1;
  uint16_t treeCopies = 10;
  int16_t beam = -20;
  int16_t treePruningBandwidth = -15;
  uint16_t silenceFrameThreshold = 0;
  uint32_t normalisationPeriod = 100;
  float emissionFloor = -10.0f;
};

DecoderUnitInfo MakeDecoderUnitInfo(const DecoderUnitSettings &settings, uint32_t networkSize,
                                    uint32_t bigramSize, uint32_t trigramSize);

// Every word (word 0 included) the unigram and sentence-end cost of
// probability 1 / (W - 1) (at least 1), back-off 0, successor cost the
// unigram cost, no bigrams; the default entry alike.
BigramModel MakeUniformBigramModel(const NetworkDescription &network);

// n = W + 1 unigrams (words 0 .. W-1, then the sentence end), each of
// log10 probability -log10(W), back-off 0, no bigrams; the network's
// digest in front.
TrigramModel MakeUniformTrigramModel(const NetworkDescription &network,
                                     const std::vector<uint8_t> &networkImage);

// A unit of the images of these descriptions (the trigram model only when
// given), the record's sizes filled in.
SetDescription::DecoderUnit MakeDecoderUnit(const NetworkDescription &network,
                                            const BigramModel &bigram, const TrigramModel *trigram,
                                            const DecoderUnitSettings &settings = {});

// A unit of MakeTinyNetwork(lines) with uniform language models.
SetDescription::DecoderUnit MakeTinyDecoderUnit(const std::vector<std::string> &lines,
                                                const DecoderUnitSettings &settings = {},
                                                bool withTrigram = true);

}  // namespace zento
