/*
 * Flattens the trained acoustic model into the records of a labeler image and tests a finished
 * image against the engine's own code. BuildLabelerModel gives the leaves an equal number of slots
 * and takes its triphone records from BuildTiedTable. CheckLabelerImage works on serialized bytes,
 * so it can run only after the description has been turned into an image.
 */
#include "ModelExporter.h"

#include <algorithm>

#include "Image/LabelerImage.h"
#include "algorithms/TavoLabelerAlg2.h"
#include "engine/Exception.h"
#include "writers/LabelerModelBuilder.h"

namespace zento::train {

namespace {

TiedlistRecord Record(const AcousticModel &model, char left, char centre, char right,
                      const StateLeaves &leaves) {
  TiedlistRecord r{};
  r.left = static_cast<uint8_t>(left);
  r.centre = static_cast<uint8_t>(centre);
  r.right = static_cast<uint8_t>(right);
  r.reserved1 = 0;
  for (int s = 0; s < 3; s++) {
    const float loop = model.SelfLoop(leaves[s]);
    r.probabilities[s] = loop;
    // A self-loop of 0.6 leaves 0.4 for moving on, so the two entries of a state sum to one.
    r.probabilities[3 + s] = 1.0f - loop;
    r.states[s] = leaves[s];
  }
  r.reserved2 = 0;
  return r;
}

}  // namespace

std::vector<TiedlistRecord> BuildTiedTable(const AcousticModel &model) {
  const std::string &phones = model.Phones().phones;
  std::vector<TiedlistRecord> table;
  for (char c : phones) {
    if (!PhoneSet::IsContextFree(c)) continue;
    table.push_back(Record(model, PhoneSet::kNoContext, c, PhoneSet::kNoContext,
                           model.Leaves(PhoneSet::kNoContext, c, PhoneSet::kNoContext)));
  }
  // With 40 phones, two of them context-free, the table gets 2 + 38 × 40 × 40 = 60802 records.
  for (char c : phones) {
    if (PhoneSet::IsContextFree(c)) continue;
    for (char l : phones) {
      for (char r : phones) table.push_back(Record(model, l, c, r, model.Leaves(l, c, r)));
    }
  }
  return table;
}

LabelerModel BuildLabelerModel(const AcousticModel &model, const std::string &identifier) {
  LabelerModel m;
  m.identifier = identifier;
  const uint32_t d = model.Dimension();
  m.inputDimension = static_cast<uint8_t>(d);
  m.dimension = static_cast<uint8_t>(d);
  uint32_t slots = 1;
  for (uint32_t l = 0; l < model.LeafCount(); l++) {
    slots = std::max(slots, model.Leaf(l).Components());
  }
  // Dimension and slots are stored in one byte each. The casts of d above may already have
  // truncated, but this raise keeps such a model from being returned.
  if (d == 0 || d > 255 || slots > 255) ZENTO_RAISE(Tools, "the model does not fit an image");
  m.slots = static_cast<uint8_t>(slots);
  m.leafCount = static_cast<uint16_t>(model.LeafCount());
  m.transformType = LabelerImage::kTransformNone;
  for (uint32_t l = 0; l < model.LeafCount(); l++) {
    const GaussianMixture &mixture = model.Leaf(l);
    for (uint32_t k = 0; k < slots; k++) {
      // Padding keeps the layout regular: record l × slots + k belongs to component k of leaf l.
      if (k >= mixture.Components()) {
        m.mixtures.push_back(EmptyMixtureRecord());
        continue;
      }
      LabelerGaussian g;
      g.mean.assign(mixture.Mean(k), mixture.Mean(k) + d);
      for (uint32_t i = 0; i < d; i++) g.inverseVariance.push_back(1.0f / mixture.Variance(k)[i]);
      // The index is the size before the push below, so it points at g; empty slots do not advance
      // it.
      m.mixtures.push_back(MixtureRecord{LabelerCostConstant(mixture.Weight(k), g.inverseVariance),
                                         static_cast<int32_t>(m.gaussians.size()), 0, 0, 0xFFFF});
      m.gaussians.push_back(std::move(g));
    }
  }
  m.tiedTable = BuildTiedTable(model);
  m.regressionTree = MakeRegressionTree(1);
  return m;
}

void CheckLabelerImage(const std::vector<uint8_t> &image, bool full) {
  TavoLabelerAlg2::Config config;
  config.outputCount = 1;
  config.full = full ? 1 : 0;
  TavoLabelerAlg2 scorer(config);
  try {
    LabelerImage::Validate(image.data(), image.size(), ModuleCode::Labeler);
    if (scorer.Create(image.data(), image.size()) != TavoLabelerAlg2::kOk) {
      ZENTO_RAISE(Tools, "the scorer cannot bind the labeler image");
    }
  } catch (Exception *e) {
    // The raise inside the try block lands here too and is passed on unwrapped.
    if (e != nullptr && e->moduleCode == static_cast<int32_t>(ModuleCode::Tools)) throw;
    // The text is copied first because this handler frees the exception object.
    const std::string message = e != nullptr ? e->message : "not enough memory";
    delete e;
    ZENTO_RAISE(Tools, "the scorer refuses the labeler image: " + message);
  }
}

}  // namespace zento::train
