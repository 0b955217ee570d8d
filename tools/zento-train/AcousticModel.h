// The model being trained: tied states (leaves), each a Gaussian mixture
// with a self-loop probability, and the map from a triphone (left, centre,
// right) to the leaves of its three states. A monophone model maps every
// context of a phone to the same three leaves. Silence '#' is on leaves 0
// to 2 and non-speech '~' on leaves 3 to 5 in every model.
//
// Saved as text, so that a stage's model can be read back by the next.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "GaussianMixture.h"
#include "TrainCorpus.h"

namespace zento::train {

using StateLeaves = std::array<uint16_t, 3>;

class AcousticModel {
 public:
  static constexpr float kMinimumLoop = 0.01f;
  static constexpr float kMaximumLoop = 0.99f;
  static constexpr float kInitialLoop = 0.6f;

  AcousticModel() = default;
  // A monophone model: phone i on leaves 3i .. 3i + 2, every leaf the
  // single Gaussian (mean, variance).
  AcousticModel(const PhoneSet &phones, const std::vector<float> &mean,
                const std::vector<float> &variance);

  const PhoneSet &Phones() const { return phones_; }
  bool ContextDependent() const { return contextDependent_; }
  uint32_t LeafCount() const { return static_cast<uint32_t>(leaves_.size()); }
  uint32_t GaussianCount() const;
  uint32_t Dimension() const { return leaves_.empty() ? 0 : leaves_[0].Dimension(); }
  GaussianMixture &Leaf(uint32_t leaf) { return leaves_[leaf]; }
  const GaussianMixture &Leaf(uint32_t leaf) const { return leaves_[leaf]; }
  float SelfLoop(uint32_t leaf) const { return loops_[leaf]; }
  void SetSelfLoop(uint32_t leaf, float p);
  // The centre phone whose model uses the leaf.
  char LeafPhone(uint32_t leaf) const { return leafPhones_[leaf]; }

  // The leaves of a triphone's states; blank contexts stand for "any" and
  // are allowed only for a monophone model or a context-free centre.
  StateLeaves Leaves(char left, char centre, char right) const;

  // Replaces the model by a tied one: leaves (with their centre phones and
  // self-loops) and the leaves of every triphone, indexed by phone numbers
  // ((left × n) + centre) × n + right.
  void SetTied(std::vector<GaussianMixture> leaves, std::vector<char> leafPhones,
               std::vector<float> loops, std::vector<StateLeaves> triphones);

  void Save(const std::string &path) const;  // atomically
  static AcousticModel Load(const std::string &path, const PhoneSet &phones);

 private:
  PhoneSet phones_;
  bool contextDependent_ = false;
  std::vector<GaussianMixture> leaves_;
  std::vector<float> loops_;
  std::vector<char> leafPhones_;
  std::vector<StateLeaves> triphones_;  // n³, context-dependent models only
};

}  // namespace zento::train
