// Fuzzes the bigram image check against a fixed network of two subtrees:
// every input that passes is walked as the search walks it (each
// predecessor's run from its index value while the words stay in the
// subtree's range), then read into a description and written again; what
// is written must read back and write again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Image/BigramImage.h"
#include "engine/Exception.h"
#include "writers/BigramImageWriter.h"
#include "writers/NetworkBuilder.h"

namespace {

using namespace zento;

volatile uint32_t sink;

const std::vector<uint8_t> &Network() {
  static const std::vector<uint8_t> network = [] {
    NetworkSettings settings;
    settings.subTreeCount = 2;
    return WriteNetImage(
        MakeTinyNetwork({"aia aia", "ae ae ea", "o o", "ie ie", "ei ei"}, settings));
  }();
  return network;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<uint8_t> &network = Network();
  const NetImage net = NetImage::Open(network.data(), network.size(), ModuleCode::Decoder);
  try {
    const BigramImage lm = BigramImage::Open(data, size, net, ModuleCode::Decoder);
    uint32_t sum = lm.DefaultWordEntry().unigram;
    for (uint32_t w = 0; w < net.WordCount(); ++w) sum += lm.WordEntries()[w].sentenceEnd;
    const SubTree *tree = net.FirstSubTree();
    for (const BigramIndexTable *t = lm.FirstIndexTable(); t != nullptr;
         t = lm.NextIndexTable(t), tree = net.NextSubTree(tree)) {
      for (uint32_t p = 0; p < net.WordCount(); ++p) {
        for (uint32_t i = t->Values()[p];
             i < lm.BigramCount() && lm.Bigrams()[i].word >= tree->firstWord &&
             lm.Bigrams()[i].word < tree->firstWord + tree->wordCount;
             ++i) {
          sum += lm.Bigrams()[i].cost;
        }
      }
    }
    sink = sum;
    const std::vector<uint8_t> bytes(data, data + size);
    const std::vector<uint8_t> image = WriteBigramImage(ReadBigramImage(bytes, network), network);
    if (WriteBigramImage(ReadBigramImage(image, network), network) != image) abort();
  } catch (Exception *e) {
    delete e;
  }
  return 0;
}
