/*
 * Assembles decoder units from a network description, language models and settings. The network
 * image is written first, because the bigram writer reads it and the record needs the final image
 * sizes; the uniform models supply costs when no real language model exists.
 */
#include "writers/DecoderUnitBuilder.h"

#include <cmath>
#include <cstring>

#include "writers/NetworkBuilder.h"

namespace zento {

DecoderUnitInfo MakeDecoderUnitInfo(const DecoderUnitSettings &s, uint32_t networkSize,
                                    uint32_t bigramSize, uint32_t trigramSize) {
  if (s.text.size() > 1023) ZENTO_RAISE(Tools, "Decoder unit: text longer than 1023 bytes");
  DecoderUnitInfo r;
  // Clears padding along with the fields, and provides the NUL after the text, which the copy
  // below leaves out.
  memset(&r, 0, sizeof r);
  memcpy(r.text, s.text.data(), s.text.size());
  r.languageModelWeight = s.languageModelWeight;
  r.insertionPenalty = s.insertionPenalty;
  r.finalHypotheses = s.finalHypotheses;
  r.treeCopies = s.treeCopies;
  r.beam = s.beam;
  r.treePruningBandwidth = s.treePruningBandwidth;
  r.silenceFrameThreshold = s.silenceFrameThreshold;
  r.normalisationPeriod = s.normalisationPeriod;
  r.emissionFloor = s.emissionFloor;
  r.networkImageSize = networkSize;
  r.bigramImageSize = bigramSize;
  r.trigramImageSize = trigramSize;
  return r;
}

BigramModel MakeUniformBigramModel(const NetworkDescription &network) {
  // Word 0 is left out of the count, and the minimum of 1 keeps the logarithm at 0 or above. With
  // 101 words and a multiplier of 1000 the cost is log10(100) * 1000 = 2000.
  const size_t spoken = network.words.size() > 1 ? network.words.size() - 1 : 1;
  const uint32_t cost =
      static_cast<uint32_t>(std::log10(static_cast<double>(spoken)) * network.multiplier);
  BigramModel m;
  m.defaultEntry = {cost, 0, cost, cost};
  m.words.assign(network.words.size(), m.defaultEntry);
  return m;
}

TrigramModel MakeUniformTrigramModel(const NetworkDescription &network,
                                     const std::vector<uint8_t> &networkImage) {
  TrigramModel m;
  m.networkDigest = NetImageDigest(networkImage);
  // Here word 0 counts too, unlike in the bigram model: 100 words give -2.
  const float p = -static_cast<float>(std::log10(static_cast<double>(network.words.size())));
  m.unigrams.assign(network.words.size() + 1, TrigramModel::Unigram{p, 0.0f, {}});
  return m;
}

SetDescription::DecoderUnit MakeDecoderUnit(const NetworkDescription &network,
                                            const BigramModel &bigram, const TrigramModel *trigram,
                                            const DecoderUnitSettings &settings) {
  SetDescription::DecoderUnit unit;
  unit.network = WriteNetImage(network);
  unit.bigram = WriteBigramImage(bigram, unit.network);
  if (trigram != nullptr) unit.trigram = WriteTrigramImage(*trigram);
  // Without a trigram model the trigram image stays empty and its recorded size is 0.
  unit.record = MakeDecoderUnitInfo(settings, static_cast<uint32_t>(unit.network.size()),
                                    static_cast<uint32_t>(unit.bigram.size()),
                                    static_cast<uint32_t>(unit.trigram.size()));
  return unit;
}

SetDescription::DecoderUnit MakeTinyDecoderUnit(const std::vector<std::string> &lines,
                                                const DecoderUnitSettings &settings,
                                                bool withTrigram) {
  const NetworkDescription network = MakeTinyNetwork(lines);
  const BigramModel bigram = MakeUniformBigramModel(network);
  if (!withTrigram) return MakeDecoderUnit(network, bigram, nullptr, settings);
  // This network image serves only for its digest. MakeDecoderUnit writes the network again, so
  // the digest fits only while both writes give identical bytes.
  const TrigramModel trigram = MakeUniformTrigramModel(network, WriteNetImage(network));
  return MakeDecoderUnit(network, bigram, &trigram, settings);
}

}  // namespace zento
