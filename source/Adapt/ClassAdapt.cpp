/*
 * Turns aligned frames into linear feature transforms and writes them into the model. The
 * constructor reads the tree and sizes the per-leaf statistics; CreateStats may then run as often
 * as needed, adding each frame's posterior-weighted sums to stats_. AdaptModel pours those sums,
 * and optionally a prior made from the model itself, into the regression tree, lets the tree
 * choose which nodes get a transform, and iterates over the rows of each. Apply copies the results
 * into the model, so it needs an AdaptModel that returned kUpdated. The frame sums in stats_
 * outlive AdaptModel, so more frames can be added before another run.
 */
#include "Adapt/ClassAdapt.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "engine/Exception.h"

namespace zento {

ClassAdapt::ClassAdapt(const AdaptSETTINGS &settings, TavoLabelerAlg2 *scorer, HMM_MODELS *model,
                       const RegressionTreeRecord *tree, int32_t treeCount)
    : settings_(settings), scorer_(scorer), model_(model), d_(model->D), l_(model->L) {
  try {
    stats_.resize(static_cast<size_t>(l_));
    tree_.Read(tree, treeCount, d_);
  } catch (const std::bad_alloc &) {
    ZENTO_RAISE(Adaptation, "Initialization -> Not enough memory!");
  }
  // Regression classes are 0-based here, and the tree later indexes its class table with them
  // unchecked, so every mixture is tested once up front.
  for (const LEAF &leaf : model_->leaves) {
    for (const MIXTURE &m : leaf.mixtures) {
      if (m.regressionClass < 0 || m.regressionClass >= tree_.Classes()) {
        ZENTO_RAISE_VALUE(Adaptation, "Regression class out of range (", m.regressionClass);
      }
    }
  }
}

// Each posterior is the mixture's likelihood divided by the sum over the leaf. The leaf index is
// not checked here; CreateStats does that before calling.
void ClassAdapt::CompGammas(const float *x, uint16_t leaf, float *gammas) {
  if (scorer_ == nullptr || !scorer_->IsCreated()) {
    ZENTO_RAISE(Adaptation, "CompGammas -> TavoLabelerAlg2 not initialized!");
  }
  const std::vector<MIXTURE> &mixtures = model_->leaves[leaf].mixtures;
  float sum = 0.0f;
  for (size_t m = 0; m < mixtures.size(); m++) {
    float l = 0.0f;
    // A failed call and a zero, negative or NaN likelihood all count as 0; the negated comparison
    // is what catches NaN.
    if (scorer_->MixtureLikelihood(x, leaf, static_cast<uint32_t>(mixtures[m].slot), &l) !=
            TavoLabelerAlg2::kOk ||
        !(l > 0.0f)) {
      l = 0.0f;
    }
    gammas[m] = l;
    sum += l;
  }
  // Likelihoods 3 and 1 give 0.75 and 0.25. If no mixture scored, all posteriors are 0 and the
  // frame adds no occupation. Tiny values become exactly 0 so that updateStats can skip their D ×
  // D loop.
  for (size_t m = 0; m < mixtures.size(); m++) {
    float g = sum > 0.0f ? gammas[m] / sum : 0.0f;
    if (g < 1e-20f) g = 0.0f;
    gammas[m] = g;
  }
}

void ClassAdapt::updateStats(const float *gammas, const float *x, uint16_t leaf) {
  std::vector<MixtureStats> &stats = stats_[leaf];
  const size_t d = static_cast<size_t>(d_);
  // Sums are allocated when a leaf gets its first frame. An empty vector means "no statistics" to
  // Statistics(), so a failed allocation clears the half-built one again.
  if (stats.empty()) {
    try {
      stats.resize(model_->leaves[leaf].mixtures.size());
      for (MixtureStats &s : stats) {
        s.first.assign(d, 0.0f);
        s.second.assign(d * d, 0.0f);
      }
    } catch (const std::bad_alloc &) {
      stats.clear();
      ZENTO_RAISE(Adaptation, "updateStats -> Not enough memory!");
    }
  }
  for (size_t m = 0; m < stats.size(); m++) {
    MixtureStats &s = stats[m];
    // Counted before the zero-posterior skip, so all mixtures of a leaf hold the same frame count.
    s.frames += 1.0f;
    const float g = gammas[m];
    if (g == 0.0f) continue;
    globalOccupation_ += g;
    s.occupation += g;
    for (size_t i = 0; i < d; i++) {
      const float gx = g * x[i];
      s.first[i] += gx;
      float *row = s.second.data() + i * d;
      for (size_t j = 0; j < d; j++) row[j] += gx * x[j];
    }
  }
}

void ClassAdapt::CreateStats(const Pair *pairs, int32_t count) {
  for (int32_t i = 0; i < count; i++) {
    const uint16_t leaf = pairs[i].leaf;
    if (leaf >= l_) ZENTO_RAISE_VALUE(Adaptation, "Leaf out of range (", leaf);
    try {
      // gammas_ is one buffer reused for every frame and resized to the current leaf's mixture
      // count.
      gammas_.resize(model_->leaves[leaf].mixtures.size());
    } catch (const std::bad_alloc &) {
      ZENTO_RAISE(Adaptation, "CompGammas -> Not enough memory!");
    }
    CompGammas(pairs[i].vector, leaf, gammas_.data());
    updateStats(gammas_.data(), pairs[i].vector, leaf);
  }
}

// Builds for each Gaussian the extended moments M = [Σγxxᵀ, Σγx; Σγxᵀ, Σγ] and v = [Σγx; Σγ],
// whose last row and column serve the offset b. The tree is reset first, so a second run does not
// count the same statistics twice.
int ClassAdapt::PreComputeStates() {
  tree_.Reset();
  const size_t d = static_cast<size_t>(d_), e = d + 1;
  std::vector<double> M, v;
  try {
    M.assign(e * e, 0.0);
    v.assign(e, 0.0);
  } catch (const std::bad_alloc &) {
    ZENTO_RAISE(Adaptation, "computeStatsAndMatrixKG -> Not enough memory!");
  }
  if (settings_.prior == 1) {
    // What the Gaussians would have produced in proportion to their weights.
    for (const LEAF &leaf : model_->leaves) {
      // The expected second moment is μμᵀ plus the variance on the diagonal. The model stores
      // precisions, hence 1/p: mean 2 and precision 4 give 4 + 0.25 = 4.25. The mixture weight
      // acts as the occupation.
      for (const MIXTURE &m : leaf.mixtures) {
        const double *mu = m.mean.Data();
        const double *p = m.precision.Data();
        for (size_t i = 0; i < d; i++) {
          for (size_t j = 0; j < d; j++) M[i * e + j] = mu[i] * mu[j];
          M[i * e + i] += 1.0 / p[i];
          M[i * e + d] = mu[i];
          M[d * e + i] = mu[i];
          v[i] = mu[i];
        }
        M[d * e + d] = 1.0;
        v[d] = 1.0;
        tree_.AddOccupation(m.regressionClass, m.weight);
        tree_.AddStatistics(m.regressionClass, M.data(), v.data(), m.weight, mu, p);
      }
    }
  }
  for (int32_t l = 0; l < l_; l++) {
    const std::vector<MixtureStats> &stats = stats_[l];
    for (size_t k = 0; k < stats.size(); k++) {
      const MixtureStats &s = stats[k];
      // Gaussians that no frame reached add nothing. The others use scale 1.0 because their sums
      // already carry the posteriors.
      if (!(s.occupation > 0.0f)) continue;
      const MIXTURE &m = model_->leaves[l].mixtures[k];
      for (size_t i = 0; i < d; i++) {
        for (size_t j = 0; j < d; j++) M[i * e + j] = s.second[i * d + j];
        M[i * e + d] = s.first[i];
        M[d * e + i] = s.first[i];
        v[i] = s.first[i];
      }
      M[d * e + d] = s.occupation;
      v[d] = s.occupation;
      tree_.AddOccupation(m.regressionClass, s.occupation);
      tree_.AddStatistics(m.regressionClass, M.data(), v.data(), 1.0, m.mean.Data(),
                          m.precision.Data());
    }
  }
  return tree_.Group(settings_.minimum_occ);
}

// Maximises β·log|P·w| − ½·w·G·wᵀ + w·k for row w with the other rows fixed, P being the row's
// cofactors and β the node's occupation. The optimum is w = (α·P + k)·G⁻¹, where α solves a·α² +
// ek·α − β = 0.
bool ClassAdapt::UpdateRow(RegressionTree::Node &node, int32_t r, MATRIX &A, double &change) {
  const int32_t d = d_, e = d_ + 1;
  std::vector<double> P(e, 0.0), PH(e, 0.0), w1(e), w2(e);
  // The last element of P stays 0, since the offset column has no part in the determinant of A.
  for (int32_t j = 0; j < d; j++) P[j] = A.Cofact(r, j);
  MATRIX H;
  if (H.Create(e, e) != MATRIX::kOk) {
    ZENTO_RAISE(Adaptation, "computeMatrixAB_fMLLR() -> Not enough memory!");
  }
  const double *G = node.G.data() + static_cast<size_t>(r) * e * e;
  const double *k = node.k.data() + static_cast<size_t>(r) * e;
  // G is copied because the inversion works on H, while G itself is needed for the score below and
  // in later iterations.
  for (int32_t i = 0; i < e * e; i++) H.Data()[i] = G[i];
  H.SetType(MATRIX::kSymmetric);
  if (H.Invert() != MATRIX::kOk) {
    ZENTO_RAISE_NUMBER(Adaptation, "computeMatrixA_fMLLR() -> singular statistics of row ", r);
  }
  for (int32_t j = 0; j < e; j++) {
    double sum = 0.0;
    for (int32_t i = 0; i < e; i++) sum += P[i] * H(i, j);
    PH[j] = sum;
  }
  double a = 0.0, ek = 0.0;
  for (int32_t j = 0; j < e; j++) {
    a += PH[j] * P[j];
    ek += PH[j] * k[j];
  }
  const double beta = static_cast<double>(node.occupation);
  if (!(a > 0.0) || !std::isfinite(a) || !std::isfinite(ek)) return false;  // singular A
  const double s = std::sqrt(ek * ek + 4.0 * a * beta);
  // With a = 2, ek = 1 and β = 3, s is 5 and the roots are 1 and −1.5.
  const double alphas[2] = {(-ek + s) / (2.0 * a), (-ek - s) / (2.0 * a)};
  double best = 0.0;
  std::vector<double> *chosen = nullptr;
  std::vector<double> *ws[2] = {&w1, &w2};
  for (int c = 0; c < 2; c++) {
    std::vector<double> &w = *ws[c];
    // w = (α·P + k)·H
    for (int32_t j = 0; j < e; j++) {
      double sum = 0.0;
      for (int32_t i = 0; i < e; i++) sum += (alphas[c] * P[i] + k[i]) * H(i, j);
      w[j] = sum;
    }
    double pw = 0.0, wk = 0.0, wgw = 0.0;
    for (int32_t i = 0; i < e; i++) {
      pw += P[i] * w[i];
      wk += w[i] * k[i];
      double gw = 0.0;
      for (int32_t j = 0; j < e; j++) gw += G[i * e + j] * w[j];
      wgw += w[i] * gw;
    }
    const double q = beta * std::log(std::fabs(pw)) - 0.5 * wgw + wk;
    // Both roots are scored and the better one kept, the second on a tie. The null test makes sure
    // a row is chosen even if the first score is NaN.
    if (chosen == nullptr || q >= best) {
      best = q;
      chosen = &w;
    }
  }
  // Checked before anything is stored, so a rejected row leaves W and A untouched.
  for (int32_t j = 0; j < e; j++) {
    if (!std::isfinite((*chosen)[j])) return false;
  }
  for (int32_t j = 0; j < e; j++) {
    // A mirrors the first D columns of W, and the next row's cofactors are taken from it, so each
    // row sees the rows already updated in this pass.
    change += std::fabs(node.W(r, j) - (*chosen)[j]);
    node.W(r, j) = (*chosen)[j];
    if (j < d) A(r, j) = (*chosen)[j];
  }
  return true;
}

void ClassAdapt::computeMatrixA_fMLLR() {
  const std::vector<int32_t> &list = tree_.TransformList();
  std::vector<bool> converged(list.size(), false);
  std::vector<MATRIX> A(list.size());
  for (size_t i = 0; i < list.size(); i++) {
    RegressionTree::Node &node = tree_.NodeAt(list[i]);
    node.transformNumber = static_cast<int32_t>(i) + 1;
    if (node.W.Create(d_, d_ + 1) != MATRIX::kOk || A[i].Create(d_, d_) != MATRIX::kOk) {
      ZENTO_RAISE(Adaptation, "computeMatrixAB_fMLLR() -> Not enough memory!");
    }
    // Only the diagonal is set, so starting from the identity with a zero offset rests on Create
    // leaving the other elements zero.
    for (int32_t r = 0; r < d_; r++) {
      node.W(r, r) = 1.0;
      A[i](r, r) = 1.0;
    }
  }
  iterationsUsed_ = 0;
  for (int32_t iteration = 0; iteration < settings_.maxIterations; iteration++) {
    bool all = true;
    for (size_t i = 0; i < list.size(); i++) {
      if (converged[i]) continue;
      all = false;
      RegressionTree::Node &node = tree_.NodeAt(list[i]);
      double change = 0.0;
      for (int32_t r = 0; r < d_; r++) UpdateRow(node, r, A[i], change);
      // The test is on the mean absolute change per element of W: for D = 39 there are 1560
      // elements, so the total must be below 1.56.
      if (change / (static_cast<double>(d_) * (d_ + 1)) < kConvergence) converged[i] = true;
    }
    // Convergence is noticed one pass later. If the last transform settles in pass 5, pass 6 finds
    // nothing to do and 5 is reported.
    if (all) break;
    iterationsUsed_ = iteration + 1;
  }
  if (settings_.verbosity > 0 && settings_.messages != nullptr) {
    std::fprintf(settings_.messages, "fMLLR: %zu transforms, %d iterations\n", list.size(),
                 iterationsUsed_);
  }
}

int ClassAdapt::AdaptModel() {
  if (stats_.size() != static_cast<size_t>(l_)) {
    ZENTO_RAISE(Adaptation, "AdaptModel -> data not summed-up for adaptation!");
  }
  if (settings_.type != AdaptSETTINGS::kFmllr) {
    ZENTO_RAISE_NUMBER(Adaptation, "Unsupported adaptation type ", settings_.type);
  }
  // Stops before any W is created, so Apply must not follow this result.
  if (PreComputeStates() == kNotEnoughData) return kNotEnoughData;
  computeMatrixA_fMLLR();
  return kUpdated;
}

void ClassAdapt::Apply() {
  const std::vector<int32_t> &list = tree_.TransformList();
  std::vector<MATRIX> matrices, offsets;
  try {
    matrices.resize(list.size());
    offsets.resize(list.size());
  } catch (const std::bad_alloc &) {
    ZENTO_RAISE(Adaptation, "Not enough memory");
  }
  // The transforms are built in local vectors and moved into the model only when complete, so a
  // failed allocation leaves the model as it was.
  for (size_t t = 0; t < list.size(); t++) {
    const MATRIX &W = tree_.NodeAt(list[t]).W;
    if (matrices[t].Create(d_, d_) != MATRIX::kOk || offsets[t].Create(d_, 1) != MATRIX::kOk) {
      ZENTO_RAISE(Adaptation, "Not enough memory");
    }
    for (int32_t r = 0; r < d_; r++) {
      for (int32_t j = 0; j < d_; j++) matrices[t](r, j) = W(r, j);
      offsets[t](r, 0) = W(r, d_);
    }
    char name[32];
    std::snprintf(name, sizeof name, "A_%03ld", static_cast<long>(t));
    matrices[t].SetName(name);
    std::snprintf(name, sizeof name, "b_%03ld", static_cast<long>(t));
    offsets[t].SetName(name);
  }
  model_->matrices = std::move(matrices);
  model_->offsets = std::move(offsets);
  model_->T = static_cast<int32_t>(list.size());
  model_->TR_MODE = HMM_MODELS::kTR_MEAN_COV_;
  for (LEAF &leaf : model_->leaves) {
    for (MIXTURE &m : leaf.mixtures) {
      // Transform numbers are 1-based in the tree and 0-based in the model: a class assigned to
      // the third node of the list gets 2, which is matrix "A_002".
      m.transform = tree_.NodeAt(tree_.AssignedNode(m.regressionClass)).transformNumber - 1;
    }
  }
}

}  // namespace zento
