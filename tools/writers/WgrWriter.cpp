/*
 * Converts word graphs between an owning WgrGraph, the pointer-based WordGraph and the bytes of a
 * WGR file. Encoding goes through View to build the header, then appends the node frames and the
 * arcs. Decoding checks the size, takes the settings from the header through FromWordGraph, and
 * then fills the arrays from the bytes behind it.
 */
#include "writers/WgrWriter.h"

#include <cstring>

#include "engine/Exception.h"
#include "writers/ByteWriter.h"

namespace zento {

namespace {

void SetText(char *to, const std::string &from, const char *what) {
  // A text of exactly kTextSize would leave no room for the closing NUL, and an inner NUL would
  // cut the text short when FromWordGraph reads it back.
  if (from.size() >= WgrFormat::kTextSize || from.find('\0') != std::string::npos) {
    ZENTO_RAISE(Tools,
                std::string("WGR file: ") + what + " longer than 255 characters or holding a NUL");
  }
  memset(to, 0, WgrFormat::kTextSize);
  memcpy(to, from.data(), from.size());
}

}  // namespace

WordGraph WgrGraph::View() {
  WordGraph g;
  memset(&g, 0, sizeof g);
  SetText(g.name, name, "name");
  SetText(g.text2, text2, "text 2");
  SetText(g.text3, text3, "text 3");
  SetText(g.text4, text4, "text 4");
  g.languageModelWeight = languageModelWeight;
  g.insertionPenalty = insertionPenalty;
  g.slots = slots;
  g.nodeFrames = nodeFrames.data();
  g.arcs = arcs.data();
  g.nodeCount = static_cast<uint32_t>(nodeFrames.size());
  g.arcCount = static_cast<uint32_t>(arcs.size());
  g.arcOrder = arcOrder;
  return g;
}

WgrGraph WgrGraph::FromWordGraph(const WordGraph &g) {
  WgrGraph out;
  // strnlen stops at the field's size, so a field without a NUL is read no further than its end.
  out.name.assign(g.name, strnlen(g.name, sizeof g.name));
  out.text2.assign(g.text2, strnlen(g.text2, sizeof g.text2));
  out.text3.assign(g.text3, strnlen(g.text3, sizeof g.text3));
  out.text4.assign(g.text4, strnlen(g.text4, sizeof g.text4));
  out.languageModelWeight = g.languageModelWeight;
  out.insertionPenalty = g.insertionPenalty;
  out.slots = g.slots;
  if (g.nodeCount > 0) out.nodeFrames.assign(g.nodeFrames, g.nodeFrames + g.nodeCount);
  if (g.arcCount > 0) out.arcs.assign(g.arcs, g.arcs + g.arcCount);
  out.arcOrder = g.arcOrder;
  return out;
}

std::vector<uint8_t> EncodeWgr(const WgrGraph &graph) {
  // View is not const, so it needs a copy that can be changed; the copy must outlive view, which
  // points into its arrays.
  WgrGraph copy = graph;
  const WordGraph view = copy.View();
  WgrHeader header;
  WgrFormat::BuildHeader(view, &header);
  ByteWriter out;
  out.Raw(&header, sizeof header);
  out.Raw(graph.nodeFrames.data(), graph.nodeFrames.size() * WgrFormat::kNodeSize);
  out.Raw(graph.arcs.data(), graph.arcs.size() * WgrFormat::kArcSize);
  return std::move(out.Bytes());
}

WgrGraph DecodeWgr(const uint8_t *data, size_t size) {
  if (size < WgrFormat::kHeaderSize) ZENTO_RAISE(Tools, "WGR file: shorter than its header");
  WgrHeader header;
  memcpy(&header, data, sizeof header);
  // The size test above keeps this subtraction from wrapping round. Checking before the resizes
  // also means that counts the file can't back never lead to an allocation.
  if (WgrFormat::BodySize(header.nodeCount, header.arcCount) > size - WgrFormat::kHeaderSize) {
    ZENTO_RAISE(Tools, "WGR file: shorter than its node and arc counts announce");
  }
  WordGraph g;
  memset(&g, 0, sizeof g);
  WgrFormat::ApplyHeader(header, &g);
  // The array pointers in g are null here, so zero counts make FromWordGraph copy the settings
  // only.
  g.nodeCount = g.arcCount = 0;  // the arrays are read below
  WgrGraph out = WgrGraph::FromWordGraph(g);
  const uint8_t *p = data + WgrFormat::kHeaderSize;
  out.nodeFrames.resize(header.nodeCount);
  if (!out.nodeFrames.empty()) {
    memcpy(out.nodeFrames.data(), p, out.nodeFrames.size() * WgrFormat::kNodeSize);
  }
  p += out.nodeFrames.size() * WgrFormat::kNodeSize;
  out.arcs.resize(header.arcCount);
  if (!out.arcs.empty()) memcpy(out.arcs.data(), p, out.arcs.size() * WgrFormat::kArcSize);
  if (WgrFormat::FindArcOutside(out.arcs.data(), header.arcCount, header.nodeCount) >= 0) {
    ZENTO_RAISE(Tools, "WGR file: an arc names a node outside the graph");
  }
  return out;
}

}  // namespace zento
