// The process-wide interface object: owns the engine and the loaded set's
// records, and what the exports hand out of them.
#pragma once

#include <cstdint>

#include "engine/DynArray.h"
#include "engine/Engine.h"
#include "engine/Exception.h"
#include "engine/PipelineStages.h"
#include "zento.h"

namespace zento {

class TLM;

struct EngineInterface {
  Engine *engine = nullptr;
  SetInfo header{};
  // One entry per decoder unit; null where the unit has no trigram model.
  TLM **trigramModels = nullptr;
  // One entry per decoder unit; the vocabularies belong to the units.
  DynArray<WordEntry> **vocabularies = nullptr;
  // One array per decoder unit, one pair per vocabulary word at loading.
  WordPair **wordPairs = nullptr;
  int32_t *wordPairCounts = nullptr;
  ParameterizerUnitInfo *parameterizerRecords = nullptr;
  LabelerUnitInfo *labelerRecords = nullptr;
  DecoderUnitInfo *decoderRecords = nullptr;

  EngineInterface() = default;
  ~EngineInterface();
  EngineInterface(const EngineInterface &) = delete;
  EngineInterface &operator=(const EngineInterface &) = delete;
};

// The trigram model of a decoder unit, made on its image of size bytes by
// set loading (the image belongs to the model from the call on, also when
// the creation raises), and its destruction.
TLM *CreateTrigramModel(uint8_t *image, uint32_t size);
void DestroyTrigramModel(TLM *model);

}  // namespace zento
