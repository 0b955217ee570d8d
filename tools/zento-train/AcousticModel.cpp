/*
 * Holds the tied states of the model in training, looks up the three leaves of a phone in context,
 * and stores the model as text. Leaves, self-loops and leaf phones are parallel vectors under one
 * leaf index, so they must grow and be replaced together. A model starts out context-independent,
 * with leaves found by arithmetic on the phone number; SetTied replaces them and switches Leaves
 * to the triphone table. Save and Load must agree on the order of fields, since Load reads back
 * word by word what Save wrote.
 */
#include "AcousticModel.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "engine/Exception.h"

namespace zento::train {

// Leaves are appended phone by phone, three at a time, which is the layout that Leaves computes
// with: phone 4 gets leaves 12, 13 and 14.
AcousticModel::AcousticModel(const PhoneSet &phones, const std::vector<float> &mean,
                             const std::vector<float> &variance)
    : phones_(phones) {
  for (int p = 0; p < phones.Count(); p++) {
    for (int s = 0; s < 3; s++) {
      leaves_.emplace_back(mean, variance);
      loops_.push_back(kInitialLoop);
      leafPhones_.push_back(phones.phones[p]);
    }
  }
}

uint32_t AcousticModel::GaussianCount() const {
  uint32_t n = 0;
  for (const GaussianMixture &m : leaves_) n += m.Components();
  return n;
}

// The clamp keeps the probability away from 0 and 1, so that the logarithms of both staying and
// leaving are finite. A value of 1.0 becomes 0.99.
void AcousticModel::SetSelfLoop(uint32_t leaf, float p) {
  loops_[leaf] = std::clamp(p, kMinimumLoop, kMaximumLoop);
}

StateLeaves AcousticModel::Leaves(char left, char centre, char right) const {
  const int c = phones_.Index(centre);
  if (c < 0) ZENTO_RAISE(Tools, "unknown phone '" + std::string(1, centre) + "'");
  if (!contextDependent_ || PhoneSet::IsContextFree(centre)) {
    if (!contextDependent_) {
      return {static_cast<uint16_t>(3 * c), static_cast<uint16_t>(3 * c + 1),
              static_cast<uint16_t>(3 * c + 2)};
    }
    // In a tied model the context-free phones keep fixed leaves and bypass the triphone table: 0
    // to 2 for silence, 3 to 5 for the other one.
    const uint16_t first = centre == PhoneSet::kSilence ? 0 : 3;
    return {first, static_cast<uint16_t>(first + 1), static_cast<uint16_t>(first + 2)};
  }
  const int l = phones_.Index(left);
  const int r = phones_.Index(right);
  // A blank or unknown context has no phone number and so no row in the table.
  if (l < 0 || r < 0) ZENTO_RAISE(Tools, "a triphone needs both contexts");
  const int n = phones_.Count();
  // With 40 phones, left 2, centre 5 and right 7 give (2 × 40 + 5) × 40 + 7 = 3407. Widening to
  // size_t first keeps the product from being computed in int.
  return triphones_[(static_cast<size_t>(l) * n + c) * n + r];
}

// The sizes are tested before anything is moved, so a refused call leaves the model as it was. The
// leaf numbers inside triphones are not tested here: each must be below the number of leaves.
void AcousticModel::SetTied(std::vector<GaussianMixture> leaves, std::vector<char> leafPhones,
                            std::vector<float> loops, std::vector<StateLeaves> triphones) {
  const size_t n = phones_.Count();
  // Six leaves are the least, for the two context-free phones, and 65535 the most, so that each
  // index fits the uint16_t of StateLeaves.
  if (leafPhones.size() != leaves.size() || loops.size() != leaves.size() ||
      triphones.size() != n * n * n || leaves.size() < 6 || leaves.size() > 65535) {
    ZENTO_RAISE(Tools, "inconsistent tied model");
  }
  leaves_ = std::move(leaves);
  leafPhones_ = std::move(leafPhones);
  loops_ = std::move(loops);
  triphones_ = std::move(triphones);
  contextDependent_ = true;
}

// Writes to a temporary file beside the target and then renames it, so the target name does not
// show a half-written model. The inner scope closes the stream before the rename.
void AcousticModel::Save(const std::string &path) const {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary);
    if (!out) ZENTO_RAISE(Tools, "cannot write " + temporary);
    // Nine significant digits are enough for a float to come back from text unchanged.
    out.precision(9);
    out << "zento-train-model 1\n";
    out << "phones " << phones_.phones.size() << ' ' << (contextDependent_ ? 1 : 0) << ' '
        << leaves_.size() << ' ' << Dimension() << '\n';
    for (size_t l = 0; l < leaves_.size(); l++) {
      const GaussianMixture &m = leaves_[l];
      // The phone is written as a number, because a character could be taken for a separator or a
      // digit when read back.
      out << "leaf " << l << ' ' << static_cast<int>(leafPhones_[l]) << ' ' << loops_[l] << ' '
          << m.Components() << '\n';
      for (uint32_t k = 0; k < m.Components(); k++) {
        out << m.Weight(k);
        for (uint32_t d = 0; d < m.Dimension(); d++) out << ' ' << m.Mean(k)[d];
        for (uint32_t d = 0; d < m.Dimension(); d++) out << ' ' << m.Variance(k)[d];
        out << '\n';
      }
    }
    if (contextDependent_) {
      out << "triphones " << triphones_.size() << '\n';
      for (const StateLeaves &s : triphones_) out << s[0] << ' ' << s[1] << ' ' << s[2] << '\n';
    }
    out << "end\n";
    if (!out) ZENTO_RAISE(Tools, "cannot write " + temporary);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    ZENTO_RAISE(Tools, "cannot rename " + temporary);
  }
}

// The file records how many phones there are, not the set itself, so the caller must pass the
// phone set that the model was trained with.
AcousticModel AcousticModel::Load(const std::string &path, const PhoneSet &phones) {
  std::ifstream in(path);
  if (!in) ZENTO_RAISE(Tools, "cannot open " + path);
  auto bad = [&path]() { ZENTO_RAISE(Tools, path + ": not a model this tool wrote"); };
  std::string word;
  int version = 0;
  size_t phoneCount = 0, leafCount = 0;
  int dependent = 0;
  uint32_t dimension = 0;
  in >> word >> version;
  if (word != "zento-train-model" || version != 1) bad();
  in >> word >> phoneCount >> dependent >> leafCount >> dimension;
  if (word != "phones" || phoneCount != phones.phones.size()) bad();
  AcousticModel model;
  model.phones_ = phones;
  for (size_t l = 0; l < leafCount; l++) {
    size_t index = 0;
    int phone = 0;
    float loop = 0.0f;
    uint32_t k = 0;
    in >> word >> index >> phone >> loop >> k;
    // Leaves must come in order without gaps, each with 1 to 255 components; the stream is tested
    // before k sizes the vectors.
    if (!in || word != "leaf" || index != l || k == 0 || k > 255) bad();
    std::vector<float> weights(k), means(k * dimension), variances(k * dimension);
    for (uint32_t c = 0; c < k; c++) {
      in >> weights[c];
      for (uint32_t d = 0; d < dimension; d++) in >> means[c * dimension + d];
      for (uint32_t d = 0; d < dimension; d++) in >> variances[c * dimension + d];
    }
    if (!in) bad();
    GaussianMixture m;
    m.SetComponents(weights, means, variances);
    model.leaves_.push_back(std::move(m));
    model.loops_.push_back(loop);
    model.leafPhones_.push_back(static_cast<char>(phone));
  }
  if (dependent != 0) {
    size_t count = 0;
    in >> word >> count;
    // The table must cover each triphone exactly once: 40 phones need 64000 entries.
    if (word != "triphones" || count != phoneCount * phoneCount * phoneCount) bad();
    model.triphones_.resize(count);
    for (StateLeaves &s : model.triphones_) {
      in >> s[0] >> s[1] >> s[2];
      for (uint16_t leaf : s) {
        // Leaves returns these numbers unchecked and callers index with them, so an out-of-range
        // one is refused here.
        if (leaf >= leafCount) bad();
      }
    }
    model.contextDependent_ = true;
  }
  in >> word;
  // A stream that has failed stays failed, so this test also catches a triphone that could not be
  // read; the closing word shows that the file was not cut short.
  if (!in || word != "end") bad();
  return model;
}

}  // namespace zento::train
