#include "Interface/EngineInterface.h"

#include <cstdlib>

namespace zento {

EngineInterface::~EngineInterface() {
  delete engine;
  engine = nullptr;
  const int32_t decoderUnits = header.decoderUnits;
  if (trigramModels != nullptr) {
    for (int32_t n = 0; n < decoderUnits; n++) DestroyTrigramModel(trigramModels[n]);
  }
  delete[] trigramModels;
  delete[] vocabularies;
  if (wordPairs != nullptr) {
    for (int32_t n = 0; n < decoderUnits; n++) delete[] wordPairs[n];
  }
  delete[] wordPairs;
  delete[] wordPairCounts;
  delete[] parameterizerRecords;
  delete[] labelerRecords;
  delete[] decoderRecords;
}

TLM *CreateTrigramModel(uint8_t *image) {
  std::free(image);
  ZENTO_RAISE(Interface, "Trigram language models cannot be created by this version");
}

void DestroyTrigramModel(TLM *model) {
  // No trigram model can be made yet, so there is none to free.
  (void)model;
}

}  // namespace zento
