// Builders of labeler model descriptions from a few numbers, for tests and
// set-building tools. Every builder fills what the image needs to be
// accepted by the engine (three silence leaves with a common slot, indices
// in range, a regression tree whose classes cover the Gaussians) with
// deterministic values.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "writers/LabelerImageWriter.h"

namespace zento {

// g = −2·ln(w·Z) with Z = √(∏ pᵢ ÷ (2π)^D): the cost constant of a mixture
// record for weight w and inverse variances p.
float LabelerCostConstant(float weight, const std::vector<float> &inverseVariance);

// The phones of the default tied table; the first is the silence model.
inline constexpr std::string_view kSmallModelPhones = "#aeiou";

// A full-labeler model of L leaves with G Gaussians each (every slot used,
// S = G) over D dimensions: deterministic means in [−2, 2], inverse
// variances in [0.5, 2], equal weights, no transform, identifier "small",
// the tied table of MakeTiedTable(kSmallModelPhones, L) and a regression
// tree of one class. Needs L ≥ 3.
LabelerModel MakeSmallLabelerModel(uint16_t leaves, uint8_t gaussiansPerLeaf, uint8_t dimension);

// One context-independent record (blank, phone, blank) per phone; phone i
// has the states 3i, 3i + 1, 3i + 2 (modulo L), so the first phone is on
// the silence leaves 0 to 2. Self-loops 0.6, forward and exit 0.4.
std::vector<TiedlistRecord> MakeTiedTable(std::string_view phones, uint16_t leaves);

// A triphone record with the given states and the probabilities above.
TiedlistRecord MakeTriphone(char left, char centre, char right, uint16_t s1, uint16_t s2,
                            uint16_t s3);

// A complete binary tree with the given number of classes (terminals):
// nodes 1 .. 2·classes − 1 in heap order (children of k are 2k and 2k + 1),
// terminals classes .. 2·classes − 1 carrying classes 1 .. classes.
std::vector<RegressionTreeRecord> MakeRegressionTree(uint16_t classes);

// Replaces the model's tree by MakeRegressionTree(classes) and puts the
// Gaussians of leaf l into class l mod classes.
void SetRegressionClasses(LabelerModel &model, uint16_t classes);

// Gives the model count transforms of the type (1 offset, 2 matrix and
// offset, 3 matrix) on an input of inputDimension values: identity matrices
// (D × Din, ones on the diagonal), zero offsets; Gaussian n uses transform
// n mod count. Types 0 and 1 keep Din = D.
void SetTransforms(LabelerModel &model, uint8_t type, uint32_t count, uint8_t inputDimension);

// Adds fast-labeler tables: the records are re-laid to 32 slots per leaf
// (the leaf's slots first, empty ones after), K = neighbourCount neighbour
// lists of the nearest Gaussians by their means (the Gaussian itself
// first; a list longer than the model repeats it), per dimension the
// thresholds at the deciles of the means, bin masks that select a slot in
// the bin of its mean and the two bins beside it, fallback masks of every
// used slot and restriction masks of the first half of them. Needs
// S ≤ 32 and Din ≥ D.
void AddFastData(LabelerModel &model, uint16_t neighbourCount);

}  // namespace zento
