// Base of the settings records of the adaptation code.
#pragma once

namespace zento {

struct SETTINGS {
  virtual ~SETTINGS() = default;
};

}  // namespace zento
