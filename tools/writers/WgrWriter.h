// WGR word graph files from a plain description, and back.
//
// Failures raise an Exception with ModuleCode Tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Image/WgrFormat.h"

// Arcs compare field by field (the record is the interface's, in the
// global namespace, where lookup finds its operator).
inline bool operator==(const WordGraphArc &a, const WordGraphArc &b) {
  return a.startNode == b.startNode && a.endNode == b.endNode && a.word == b.word &&
         a.score == b.score && a.weight == b.weight;
}

namespace zento {

struct WgrGraph {
  std::string name;  // each text at most 255 characters
  std::string text2;
  std::string text3;
  std::string text4;
  double languageModelWeight = 0.0;
  double insertionPenalty = 0.0;
  uint16_t slots = 0;
  std::vector<uint32_t> nodeFrames;
  std::vector<WordGraphArc> arcs;
  uint32_t arcOrder = 3;

  bool operator==(const WgrGraph &) const = default;

  // A WordGraph whose arrays point into this graph (valid while it lives
  // and its arrays are not changed).
  WordGraph View();
  static WgrGraph FromWordGraph(const WordGraph &graph);
};

std::vector<uint8_t> EncodeWgr(const WgrGraph &graph);

// Parses a file's bytes; raises "WGR file: ..." when they are shorter than
// the counts announce or an arc names a node outside the graph.
WgrGraph DecodeWgr(const uint8_t *data, size_t size);
inline WgrGraph DecodeWgr(const std::vector<uint8_t> &bytes) {
  return DecodeWgr(bytes.data(), bytes.size());
}

}  // namespace zento
