// A mixture of diagonal Gaussians over D dimensions (one tied state), with
// the statistics that re-estimate it and the splitting that grows it.
#pragma once

#include <cstdint>
#include <vector>

namespace zento::train {

// Zeroth, first and second order statistics of one mixture, per component.
struct MixtureStats {
  uint32_t dimension = 0;
  std::vector<double> occupancy;  // K
  std::vector<double> sum;        // K × D
  std::vector<double> square;     // K × D

  void Reset(uint32_t components, uint32_t d);
  void Add(const MixtureStats &other);
  double Total() const;
};

class GaussianMixture {
 public:
  GaussianMixture() = default;
  // One component of the given mean and variance.
  GaussianMixture(const std::vector<float> &mean, const std::vector<float> &variance);

  uint32_t Dimension() const { return dimension_; }
  uint32_t Components() const { return static_cast<uint32_t>(weights_.size()); }
  float Weight(uint32_t k) const { return weights_[k]; }
  const float *Mean(uint32_t k) const { return &means_[k * dimension_]; }
  const float *Variance(uint32_t k) const { return &variances_[k * dimension_]; }
  void SetComponents(const std::vector<float> &weights, const std::vector<float> &means,
                     const std::vector<float> &variances);

  // Natural log likelihood of x (D values).
  double LogLikelihood(const float *x) const;
  // The same, and the posteriors of the components (K values) in post.
  double Posteriors(const float *x, double *post) const;
  // The hard form: post[c] = 1 for the component of the highest weighted
  // density and 0 for the others; returns that component's log density.
  // Trained this way, the mixture is scored well by its best component
  // alone, as the fast labeler scores a leaf.
  double BestComponent(const float *x, double *post) const;
  // log of the highest weighted component density at x.
  double BestLogLikelihood(const float *x) const;
  // Adds frame x with the given component posteriors.
  void Accumulate(const float *x, const double *post, MixtureStats &stats) const;

  // New parameters from the statistics: components with less occupancy
  // than minimumOccupancy keep their mean and variance, variances are
  // floored at floor (D values), weights are floored at 1e-5 and
  // renormalised. A mixture without occupancy is left as it is.
  void Update(const MixtureStats &stats, const std::vector<float> &floor, double minimumOccupancy);

  // Splits the component of the largest weight into two (means moved by
  // ±0.2 standard deviations, half the weight each) until the mixture has
  // count components.
  void SplitTo(uint32_t count);

 private:
  void Prepare();

  uint32_t dimension_ = 0;
  std::vector<float> weights_;
  std::vector<float> means_;      // K × D
  std::vector<float> variances_;  // K × D
  // Per component: ln w − ½(D ln 2π + Σ ln σ²), and 1/σ².
  std::vector<double> constants_;
  std::vector<float> inverse_;
};

}  // namespace zento::train
