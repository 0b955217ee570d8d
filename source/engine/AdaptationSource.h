// What the adaptation-data intake of a labeler unit reads from the decoder
// unit that produced a result: its search beam and maximum cost, the
// probability-to-cost multiplier, the vocabulary's transcriptions and the
// loop models.
#pragma once

#include <cstdint>

#include "Image/NetImage.h"
#include "POSIX/SemaTexPOSIX.h"
#include "engine/DynArray.h"

namespace zento {

struct WordEntry;

struct AdaptationSource {
  uint32_t beam = 0;
  uint32_t maxCost = 0;
  uint32_t multiplier = 0;
  const DynArray<WordEntry> *words = nullptr;
  const LoopModel *loopModels = nullptr;
  uint32_t loopModelCount = 0;
  // The digest of the tied triphone table the unit's network was built for
  // (16 bytes), or null.
  const uint8_t *tiedListDigest = nullptr;
  // Held while `words` is read: words added or removed at run time resize
  // that list on the decoder thread. Null when nothing can change it.
  MutexHandle vocabularyMutex = nullptr;
};

}  // namespace zento
