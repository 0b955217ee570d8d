// Fuzzes the network image check: every input that passes is walked the
// way the decoder unit will use it in place (so that AddressSanitizer
// catches any pointer the check lets past the block), then read into a
// description and written again; what is written must read back and write
// again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Image/NetImage.h"
#include "Image/TranscriptionImage.h"
#include "engine/Exception.h"
#include "writers/NetImageWriter.h"

namespace {

using namespace zento;

volatile uint32_t sink;

uint32_t Hmm(const HmmBlock &h) {
  uint32_t s = 0;
  for (uint32_t c : h.cost) s += c;
  return s + h.state[0] + h.state[1] + h.state[2];
}

void Walk(const NetImage &net) {
  uint32_t sum = 0;
  const char *name = net.WordNames(), *second = net.SecondTexts(), *t = net.Transcriptions();
  for (uint32_t w = 0; w < net.WordCount(); ++w) {
    name += strlen(name) + 1;
    second += strlen(second) + 1;
    while (*t != 0) t += strlen(t) + 1;
    ++t;
  }
  for (uint32_t i = 0; i < net.MergePairCount(); ++i) sum += net.MergePairs()[i].merged;
  for (uint32_t i = 0; i < net.LoopModelCount(); ++i) sum += Hmm(net.LoopModels()[i].hmm);
  for (const SubTree *tree = net.FirstSubTree(); tree != nullptr; tree = net.NextSubTree(tree)) {
    const TreeNode *nodes = tree->Nodes();
    for (uint32_t i = 0; i < tree->nodeCount; ++i) {
      sum += Hmm(nodes[i].hmm);
      if (nodes[i].successorCount == 0) continue;
      for (uint32_t k = nodes[i].link; k < nodes[i].link + nodes[i].successorCount; ++k) {
        sum += nodes[k].hmm.state[0];
      }
    }
  }
  sink = sum + static_cast<uint32_t>(name - second) + static_cast<uint32_t>(t - name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  try {
    const NetImage net = NetImage::Open(data, size, ModuleCode::Decoder);
    Walk(net);
    const NetworkDescription d = ReadNetImage(data, size);
    const std::vector<uint8_t> image = WriteNetImage(d);
    const std::vector<uint8_t> again = WriteNetImage(ReadNetImage(image));
    if (again != image) abort();
  } catch (Exception *e) {
    delete e;
  }
  return 0;
}
