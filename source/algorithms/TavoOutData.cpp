/*
 * Gives the carrier base class's virtual destructor its one out-of-line definition.
 */
#include "algorithms/TavoOutData.h"

namespace zento {

TavoOutData::~TavoOutData() = default;

}  // namespace zento
