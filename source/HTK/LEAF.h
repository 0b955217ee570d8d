// One tied state ("leaf") of the in-memory model: its name and its
// Gaussian mixture (1 to 255 components).
#pragma once

#include <string>
#include <vector>

#include "HTK/MIXTURE.h"

namespace zento {

struct LEAF {
  virtual ~LEAF() = default;

  std::string name;
  std::vector<MIXTURE> mixtures;
};

}  // namespace zento
