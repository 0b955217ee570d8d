#include "engine/Parameterizer.h"

#include <cstdlib>

namespace zento {

void Parameterizer::AddUnit(const ParameterizerUnitInfo &, uint8_t *plpImage, uint8_t *sdImage) {
  std::free(plpImage);
  std::free(sdImage);
  ZENTO_RAISE(Parameterizer, "Parameterizer units cannot be created by this version");
}

void Parameterizer::ThreadBody() {
  if (units_ == 0) ZENTO_RAISE(Parameterizer, "No parameterizer unit");
  (void)input_;
  (void)output_;
  (void)queue_;
}

}  // namespace zento
