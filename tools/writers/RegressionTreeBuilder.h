// The regression tree of a trained acoustic model, for speaker adaptation:
// a binary tree over the Gaussians whose terminals are the regression
// classes that adaptation estimates a transform for (or hands their data up
// to the parent when they collected too little).
//
// The Gaussians are clustered by their means, each dimension scaled by the
// global standard deviation of the model (the spread of the data that the
// Gaussians describe), top-down: the class of the largest weighted scatter
// is split in two by 2-means until there are the asked number of classes or
// no class can be split. With the silence class, the Gaussians of the
// silence leaves 0, 1 and 2 form one class of their own, the root's first
// child, and the others are split under its second child.
//
// Nodes are numbered breadth first from the root (1), so children have
// larger numbers than their parent; terminals carry the classes 1 … C in
// the same order, and every non-empty mixture record gets its class − 1.
#pragma once

#include <cstdint>
#include <vector>

#include "writers/LabelerImageWriter.h"

namespace zento {

struct RegressionTreeSettings {
  // Weight of each Gaussian (by Gaussian number, G values), for example its
  // occupancy in training; empty: every Gaussian weighs 1.
  std::vector<float> weights;
  bool silenceClass = true;  // the silence leaves' Gaussians form their own class
  uint32_t iterations = 20;  // 2-means iterations per split, at most
};

// Replaces the model's regression tree and every Gaussian's regression
// class; baseClasses is the number of classes wanted (fewer when the model
// has fewer distinct Gaussians). Raises (ModuleCode Tools) for baseClasses
// 0 or above 16384, a model without Gaussians, or weights that are not G
// non-negative values.
void BuildRegressionTree(LabelerModel &model, uint16_t baseClasses = 32,
                         const RegressionTreeSettings &settings = {});

}  // namespace zento
