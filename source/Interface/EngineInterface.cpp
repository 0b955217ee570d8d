/*
 * Releases the engine and the loaded set's records, and creates and destroys the trigram models
 * kept among them.
 */
#include "Interface/EngineInterface.h"

#include <cstdlib>
#include <new>

#include "Image/TLM.h"

namespace zento {

EngineInterface::~EngineInterface() {
  delete engine;
  engine = nullptr;
  const int32_t decoderUnits = header.decoderUnits;
  // The models go before the array that holds their pointers, and the null check covers a set
  // whose array was never made.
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

TLM *CreateTrigramModel(uint8_t *image, uint32_t size) {
  TLM *model = new (std::nothrow) TLM;
  if (model == nullptr) {
    // No model exists yet to take the image over, so it is released here; it must therefore come
    // from malloc.
    std::free(image);
    ZENTO_RAISE_NO_MEMORY(TLM);
  }
  try {
    model->Create(image, size);
  } catch (...) {
    delete model;
    throw;
  }
  return model;
}

void DestroyTrigramModel(TLM *model) { delete model; }

}  // namespace zento
