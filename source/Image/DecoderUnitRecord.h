// Checks of a decoder unit record (DecoderUnitInfo) beyond its image sizes:
// the values the search divides by or sizes its arrays with.
#pragma once

#include "engine/Exception.h"
#include "zento.h"

namespace zento {

class DecoderUnitRecord {
 public:
  // Raises "Invalid decoder unit record: <field> <problem> (<value>)" with
  // code for a tree copy count of 0 (the search needs copy 0), a cost
  // normalisation period of 0 (a divisor of the speech frame count), or an
  // emission floor that is not a finite value at or below 0 (its product
  // with the multiplier becomes the largest emission cost).
  static void Check(const DecoderUnitInfo &record, ModuleCode code);
};

}  // namespace zento
