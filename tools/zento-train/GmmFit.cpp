/*
 * Grows a mixture out of the global Gaussian of the data, splitting components and rerunning EM
 * until the wanted number is reached.
 */
#include "GmmFit.h"

#include <algorithm>

#include "engine/Exception.h"

namespace zento::train {

GaussianMixture FitGaussianMixture(const std::vector<float> &data, uint32_t dimension,
                                   uint32_t components, uint32_t iterations) {
  const size_t count = dimension == 0 ? 0 : data.size() / dimension;
  // A dimension of 0 gives count 0 and ends here too, so the divisions by count below cannot be by
  // zero.
  if (count < 2 * static_cast<size_t>(components) || components == 0) {
    ZENTO_RAISE(Tools, "too little material for a Gaussian mixture");
  }
  std::vector<double> sum(dimension, 0.0), square(dimension, 0.0);
  for (size_t t = 0; t < count; t++) {
    for (uint32_t d = 0; d < dimension; d++) {
      const double v = data[t * dimension + d];
      sum[d] += v;
      square[d] += v * v;
    }
  }
  std::vector<float> mean(dimension), variance(dimension), floor(dimension);
  for (uint32_t d = 0; d < dimension; d++) {
    mean[d] = static_cast<float>(sum[d] / count);
    const double v = square[d] / count - static_cast<double>(mean[d]) * mean[d];
    // Keeps a constant coefficient from getting zero variance, which would make its floor zero as
    // well.
    variance[d] = static_cast<float>(std::max(v, 1e-6));
    floor[d] = 1e-3f * variance[d];
  }
  GaussianMixture mixture(mean, variance);
  std::vector<double> post(components);
  uint32_t k = 1;
  for (;;) {
    mixture.SplitTo(k);
    for (uint32_t i = 0; i < iterations; i++) {
      MixtureStats stats;
      stats.Reset(mixture.Components(), dimension);
      for (size_t t = 0; t < count; t++) {
        mixture.Posteriors(&data[t * dimension], post.data());
        mixture.Accumulate(&data[t * dimension], post.data(), stats);
      }
      mixture.Update(stats, floor, 1.0);
    }
    if (k == components) break;
    // For 6 components the rounds run with k = 1, 2, 4 and 6; the min stops the last doubling from
    // overshooting.
    k = std::min(2 * k, components);
  }
  return mixture;
}

}  // namespace zento::train
