/*
 * Carries the texts and scalar fields of a word graph to and from its file header, and checks that
 * arcs name existing nodes. BuildHeader and ApplyHeader mirror each other field by field, so a
 * change to one needs its counterpart in the other.
 */
#include "Image/WgrFormat.h"

#include <cstring>

namespace zento {

namespace {

void CopyText(char *to, const char *from) {
  // The search stops after 255 bytes, so at least one zero is always written. "abc" gives n = 3
  // and 253 zero bytes.
  const void *nul = memchr(from, 0, WgrFormat::kTextSize - 1);
  size_t n = nul != nullptr ? static_cast<const char *>(nul) - from : WgrFormat::kTextSize - 1;
  memcpy(to, from, n);
  memset(to + n, 0, WgrFormat::kTextSize - n);
}

}  // namespace

void WgrFormat::BuildHeader(const WordGraph &graph, WgrHeader *header) {
  memset(header, 0, sizeof *header);
  CopyText(header->name, graph.name);
  CopyText(header->text2, graph.text2);
  CopyText(header->text3, graph.text3);
  CopyText(header->text4, graph.text4);
  header->languageModelWeight = graph.languageModelWeight;
  header->insertionPenalty = graph.insertionPenalty;
  // A slot value of 65535 is stored as -1, and the cast in ApplyHeader turns it back into 65535.
  header->slots = static_cast<int16_t>(graph.slots);
  header->nodeCount = graph.nodeCount;
  header->arcCount = graph.arcCount;
  header->arcOrder = graph.arcOrder;
}

void WgrFormat::ApplyHeader(const WgrHeader &header, WordGraph *graph) {
  CopyText(graph->name, header.name);
  CopyText(graph->text2, header.text2);
  CopyText(graph->text3, header.text3);
  CopyText(graph->text4, header.text4);
  graph->languageModelWeight = header.languageModelWeight;
  graph->insertionPenalty = header.insertionPenalty;
  graph->slots = static_cast<uint16_t>(header.slots);
  graph->nodeCount = header.nodeCount;
  graph->arcCount = header.arcCount;
  graph->arcOrder = header.arcOrder;
}

int64_t WgrFormat::FindArcOutside(const WordGraphArc *arcs, uint32_t arcCount, uint32_t nodeCount) {
  for (uint32_t i = 0; i < arcCount; ++i) {
    if (arcs[i].startNode >= nodeCount || arcs[i].endNode >= nodeCount) return i;
  }
  return -1;
}

}  // namespace zento
