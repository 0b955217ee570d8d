#include "algorithms/TavoParamOutData.h"

#include <cstring>

namespace zento {

void TavoParamOutData::SetVector(float *vector, int16_t floats) {
  data = vector;
  count = floats < 0 ? 0 : (floats > kMaxFloats ? kMaxFloats : floats);
  stride = static_cast<int16_t>((count * 4 + 7) / 8 * 8);
}

// Only count floats are copied into the vector; the padding that completes
// the stride is skipped, since the vector need not have room for it.
uint16_t TavoParamOutData::Load(const uint8_t *buffer) {
  memcpy(&mark, buffer, 2);
  memcpy(&type, buffer + 2, 2);
  memcpy(&aux, buffer + 4, 4);
  if (count > 0) memcpy(data, buffer + 8, static_cast<size_t>(count) * 4);
  return 1;
}

uint16_t TavoParamOutData::Save(uint8_t *buffer) const {
  memcpy(buffer, &mark, 2);
  memcpy(buffer + 2, &type, 2);
  memcpy(buffer + 4, &aux, 4);
  const size_t bytes = count > 0 ? static_cast<size_t>(count) * 4 : 0;
  if (bytes > 0) memcpy(buffer + 8, data, bytes);
  memset(buffer + 8 + bytes, 0, static_cast<size_t>(stride) - bytes);
  return 1;
}

}  // namespace zento
