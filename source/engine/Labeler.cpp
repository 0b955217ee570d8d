#include "engine/Labeler.h"

#include <cstdlib>

namespace zento {

void Labeler::AddUnit(const LabelerUnitInfo &, uint8_t *image) {
  std::free(image);
  ZENTO_RAISE(Labeler, "Labeler units cannot be created by this version");
}

void Labeler::ThreadBody() {
  if (units_ == 0) ZENTO_RAISE(Labeler, "No labeler unit");
  (void)input_;
  (void)output_;
  (void)queue_;
  (void)flagA_;
  (void)flagB_;
}

}  // namespace zento
