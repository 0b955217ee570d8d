// Fitting one diagonal Gaussian mixture to a set of vectors by EM, starting
// from components split off the global Gaussian (the silence detector's
// models are fitted this way).
#pragma once

#include <cstdint>
#include <vector>

#include "GaussianMixture.h"

namespace zento::train {

// data: count × dimension values. Splits up to `components` components,
// running `iterations` EM passes after every split; variances are floored
// at 1e-3 of the global variance.
GaussianMixture FitGaussianMixture(const std::vector<float> &data, uint32_t dimension,
                                   uint32_t components, uint32_t iterations);

}  // namespace zento::train
