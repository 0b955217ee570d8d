/*
 * Scores frames against a diagonal Gaussian mixture and re-estimates it. A training pass resets a
 * MixtureStats to the mixture's shape, obtains posteriors for each frame from Posteriors or
 * BestComponent, feeds them to Accumulate and finally calls Update; statistics gathered separately
 * can be merged with Add. Scoring reads cached constants and inverse variances, so each change of
 * parameters has to end in Prepare.
 */
#include "GaussianMixture.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/Exception.h"

namespace zento::train {

namespace {
constexpr double kLog2Pi = 1.8378770664093453;
// Keeps the logarithm of a weight finite for a component that received no frames.
constexpr float kWeightFloor = 1e-5f;
}  // namespace

void MixtureStats::Reset(uint32_t components, uint32_t d) {
  dimension = d;
  occupancy.assign(components, 0.0);
  sum.assign(static_cast<size_t>(components) * d, 0.0);
  square.assign(static_cast<size_t>(components) * d, 0.0);
}

void MixtureStats::Add(const MixtureStats &other) {
  if (other.occupancy.size() != occupancy.size() || other.dimension != dimension) {
    ZENTO_RAISE(Tools, "mixture statistics of different shapes");
  }
  for (size_t i = 0; i < occupancy.size(); i++) occupancy[i] += other.occupancy[i];
  for (size_t i = 0; i < sum.size(); i++) {
    sum[i] += other.sum[i];
    square[i] += other.square[i];
  }
}

double MixtureStats::Total() const {
  double total = 0.0;
  for (double o : occupancy) total += o;
  return total;
}

GaussianMixture::GaussianMixture(const std::vector<float> &mean,
                                 const std::vector<float> &variance) {
  SetComponents({1.0f}, mean, variance);
}

void GaussianMixture::SetComponents(const std::vector<float> &weights,
                                    const std::vector<float> &means,
                                    const std::vector<float> &variances) {
  // The dimension is not passed in but follows from the sizes: 2 weights and 78 means make 39
  // dimensions.
  if (weights.empty() || means.size() % weights.size() != 0 || means.size() != variances.size()) {
    ZENTO_RAISE(Tools, "mixture components of inconsistent sizes");
  }
  dimension_ = static_cast<uint32_t>(means.size() / weights.size());
  weights_ = weights;
  means_ = means;
  variances_ = variances;
  Prepare();
}

void GaussianMixture::Prepare() {
  const uint32_t k = Components();
  constants_.assign(k, 0.0);
  inverse_.assign(variances_.size(), 0.0f);
  for (uint32_t c = 0; c < k; c++) {
    double logDet = 0.0;
    for (uint32_t d = 0; d < dimension_; d++) {
      const float v = variances_[c * dimension_ + d];
      // Written as a negation so that NaN is refused as well as zero and negative values.
      if (!(v > 0.0f)) ZENTO_RAISE(Tools, "a variance is not positive");
      logDet += std::log(static_cast<double>(v));
      inverse_[c * dimension_ + d] = 1.0f / v;
    }
    // The part of the log density that does not depend on the frame, computed once so that scoring
    // only adds the weighted distance.
    constants_[c] =
        std::log(static_cast<double>(weights_[c])) - 0.5 * (dimension_ * kLog2Pi + logDet);
  }
}

double GaussianMixture::Posteriors(const float *x, double *post) const {
  const uint32_t k = Components();
  double best = -std::numeric_limits<double>::infinity();
  for (uint32_t c = 0; c < k; c++) {
    const float *m = &means_[c * dimension_];
    const float *p = &inverse_[c * dimension_];
    float distance = 0.0f;
    for (uint32_t d = 0; d < dimension_; d++) {
      const float diff = x[d] - m[d];
      distance += diff * diff * p[d];
    }
    post[c] = constants_[c] - 0.5 * distance;
    best = std::max(best, post[c]);
  }
  double total = 0.0;
  for (uint32_t c = 0; c < k; c++) {
    // Taking out the best score before exp prevents underflow. Two components at -1000 would both
    // become 0; relative to the best they are 1 and 1, giving posteriors of 0.5 and a result of
    // -1000 + ln 2.
    post[c] = std::exp(post[c] - best);
    total += post[c];
  }
  for (uint32_t c = 0; c < k; c++) post[c] /= total;
  return best + std::log(total);
}

double GaussianMixture::BestComponent(const float *x, double *post) const {
  const uint32_t k = Components();
  double best = -std::numeric_limits<double>::infinity();
  uint32_t chosen = 0;
  for (uint32_t c = 0; c < k; c++) {
    const float *m = &means_[c * dimension_];
    const float *p = &inverse_[c * dimension_];
    float distance = 0.0f;
    for (uint32_t d = 0; d < dimension_; d++) {
      const float diff = x[d] - m[d];
      distance += diff * diff * p[d];
    }
    const double v = constants_[c] - 0.5 * distance;
    // The strict comparison lets the lowest index win a tie.
    if (v > best) {
      best = v;
      chosen = c;
    }
  }
  for (uint32_t c = 0; c < k; c++) post[c] = c == chosen ? 1.0 : 0.0;
  return best;
}

double GaussianMixture::BestLogLikelihood(const float *x) const {
  // A fixed stack array avoids an allocation per frame, which is why more than 256 components are
  // refused.
  double post[256];
  if (Components() > 256) ZENTO_RAISE(Tools, "too many mixture components");
  return BestComponent(x, post);
}

double GaussianMixture::LogLikelihood(const float *x) const {
  double post[256];
  if (Components() > 256) ZENTO_RAISE(Tools, "too many mixture components");
  return Posteriors(x, post);
}

void GaussianMixture::Accumulate(const float *x, const double *post, MixtureStats &stats) const {
  const uint32_t k = Components();
  for (uint32_t c = 0; c < k; c++) {
    const double g = post[c];
    // Negligible posteriors are skipped to save the inner loop. With the hard posteriors of
    // BestComponent, just one component gets past this test.
    if (g < 1e-6) continue;
    stats.occupancy[c] += g;
    double *s = &stats.sum[c * dimension_];
    double *q = &stats.square[c * dimension_];
    for (uint32_t d = 0; d < dimension_; d++) {
      const double v = x[d];
      s[d] += g * v;
      q[d] += g * v * v;
    }
  }
}

void GaussianMixture::Update(const MixtureStats &stats, const std::vector<float> &floor,
                             double minimumOccupancy) {
  const uint32_t k = Components();
  if (stats.occupancy.size() != k || stats.dimension != dimension_ || floor.size() != dimension_) {
    ZENTO_RAISE(Tools, "mixture statistics do not fit the mixture");
  }
  const double total = stats.Total();
  if (total <= 0.0) return;
  for (uint32_t c = 0; c < k; c++) {
    const double n = stats.occupancy[c];
    // The weight is renewed before the occupancy test, so a component with too few frames keeps
    // its mean and variance but not its weight.
    weights_[c] = std::max(static_cast<float>(n / total), kWeightFloor);
    // The second condition guards the divisions below when minimumOccupancy is 0.
    if (n < minimumOccupancy || n <= 0.0) continue;
    for (uint32_t d = 0; d < dimension_; d++) {
      const size_t i = c * dimension_ + d;
      const double mean = stats.sum[i] / n;
      const double variance = stats.square[i] / n - mean * mean;
      means_[i] = static_cast<float>(mean);
      variances_[i] = std::max(static_cast<float>(variance), floor[d]);
    }
  }
  // Floored weights can push the sum above 1: shares of 0 and 1 become 0.00001 and 1, so all are
  // divided by 1.00001. A floored weight may thus end slightly below the floor.
  float weightSum = 0.0f;
  for (float w : weights_) weightSum += w;
  for (float &w : weights_) w /= weightSum;
  Prepare();
}

void GaussianMixture::SplitTo(uint32_t count) {
  while (Components() < count) {
    // Halving the weight moves the choice on: going from weights 0.6 and 0.4 to four components
    // splits the first, then the second, leaving 0.3, 0.2, 0.3 and 0.2. The mixture needs at least
    // one component beforehand.
    const uint32_t c = static_cast<uint32_t>(std::max_element(weights_.begin(), weights_.end()) -
                                             weights_.begin());
    const uint32_t n = Components();
    weights_[c] *= 0.5f;
    weights_.push_back(weights_[c]);
    means_.resize(static_cast<size_t>(n + 1) * dimension_);
    variances_.resize(static_cast<size_t>(n + 1) * dimension_);
    for (uint32_t d = 0; d < dimension_; d++) {
      const float shift = 0.2f * std::sqrt(variances_[c * dimension_ + d]);
      // The new mean has to be derived before the old one is moved in the next statement. Mean 1
      // and variance 4 give a shift of 0.4, so the pair lands at 0.6 and 1.4.
      means_[n * dimension_ + d] = means_[c * dimension_ + d] - shift;
      means_[c * dimension_ + d] += shift;
      variances_[n * dimension_ + d] = variances_[c * dimension_ + d];
    }
  }
  // Once after the loop is enough, since splitting reads only weights, means and variances and not
  // the cached values.
  Prepare();
}

}  // namespace zento::train
