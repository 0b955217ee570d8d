// WordGraphWrite and WordGraphRead: one word graph in a WGR file (layout in
// Image/WgrFormat.h).
//
// Reading checks the file before it trusts it: the file must hold the
// header and the node frames and arcs that the header's counts announce
// (checked against the file's size before anything is allocated), and every
// arc must join two nodes of the graph. Failures raise with ModuleCode
// WordGraph:
//   "Cannot open WGR file " + name + ", error " + errno
//   "Cannot write to WGR file " + name + ", error " + errno
//   "Cannot read from WGR file " + name + ", error " + errno   (a short read)
//   "Cannot read from WGR file " + name + ": " + what is wrong  (bad contents)
//   "Cannot close WGR file " + name + ", error " + errno
//   "Not enough memory"
#pragma once

#include "zento.h"

namespace zento {

class WordGraphFile {
 public:
  // Writes graph to file (mode "wb"): header, node frames, arcs.
  static void Write(const WordGraph &graph, const char *file);
  // A new graph (malloc'ed with its two arrays; WordGraphDelete frees it).
  static WordGraph *Read(const char *file);
};

}  // namespace zento
