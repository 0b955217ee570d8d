/*
 * Replaces a result record's word array with a larger zeroed one; a failed allocation leaves null
 * words and capacity 0 before it raises.
 */
#include "engine/PipelineRecords.h"

#include "engine/Exception.h"

namespace zento {

void EnsureWords(ResultRecord &record, int32_t n) {
  if (n <= record.wordCapacity) return;
  std::free(record.words);
  record.words = static_cast<ResultWord *>(std::calloc(static_cast<size_t>(n), sizeof(ResultWord)));
  if (record.words == nullptr) {
    record.wordCapacity = 0;
    ZENTO_RAISE_NO_MEMORY(Buffer);
  }
  record.wordCapacity = n;
}

}  // namespace zento
