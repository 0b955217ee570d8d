#include "zento-lm/ImageCompiler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "Image/BLM.h"
#include "Image/Net.h"
#include "Image/TLM.h"
#include "LmFixtures.h"
#include "writers/NetworkBuilder.h"
#include "zento-lm/ImageVerifier.h"
#include "zento-lm/KneserNey.h"

namespace zento {
namespace {

using Bytes = std::vector<uint8_t>;

uint8_t *Copy(const Bytes &image) {
  uint8_t *block = static_cast<uint8_t *>(std::malloc(image.size()));
  memcpy(block, image.data(), image.size());
  return block;
}

// Network words <s>, aia, eo, ui (the model lacks ui), two subtrees.
Bytes Network() {
  NetworkSettings settings;
  settings.subTreeCount = 2;
  return WriteNetImage(MakeTinyNetwork({"aia aia", "eo eo", "ui ui"}, settings));
}

const char kModel[] =
    "\\data\\\nngram 1=6\nngram 2=4\nngram 3=2\n"
    "\\1-grams:\n"
    "-99 <s> -0.3\n-0.5 </s>\n-0.6 aia -0.2\n-0.7 eo -0.1\n-1.5 <unk>\n-0.9 zzz -0.4\n"
    "\\2-grams:\n"
    "-0.2 <s> aia -0.05\n-0.4 aia eo\n-0.3 aia </s>\n-0.25 zzz eo\n"
    "\\3-grams:\n"
    "-0.1 <s> aia eo\n-0.15 <s> aia </s>\n"
    "\\end\\\n";

// The engine's readers over the compiled images.
struct Compiled {
  ArpaModel model;
  Bytes network = Network();
  ImageCompiler compiler;
  Bytes bigram, trigram;
  Net net;
  BLM blm;
  TLM tlm;

  explicit Compiled(const std::string &arpa)
      : model(lmtest::ArpaFromText(arpa)),
        compiler(model, network),
        bigram(compiler.BigramImage()),
        trigram(compiler.TrigramImage()) {
    Net::CheckImages(network.data(), network.size(), bigram.data(), bigram.size());
    net.Create(Copy(network), network.size(), 1, 1);
    blm.Create(bigram.data(), bigram.size(), net, 1.0f, 0.0f);
    tlm.Create(Copy(trigram), trigram.size());
  }
};

constexpr int32_t kAia = 1, kEo = 2, kUi = 3, kRunTime = 4;

TEST(ImageCompiler, BigramQueriesThroughTheEngine) {
  Compiled c(kModel);
  // Costs are trunc(-log10 p x 1000), then thirds: each value may lose up
  // to 3 units.
  const struct {
    int32_t word, predecessor;
    double logProbability;
  } cases[] = {
      {kEo, kAia, -0.4},        // a bigram
      {kAia, kEo, -0.6 - 0.1},  // back-off
      {kAia, 0, -0.2},          // after the sentence start
      {kAia, -1, -0.6},         // unigram
      {0, kAia, -0.3},          // sentence end, a bigram
      {0, kEo, -0.5 - 0.1},     // sentence end by back-off
      {0, 0, -0.5 - 0.3},       // the empty sentence
      {kUi, kAia, -1.5 - 0.2},  // a word the model lacks: <unk>
      {kEo, kUi, -0.7},         // ... as predecessor: no back-off
  };
  for (const auto &q : cases) {
    SCOPED_TRACE(testing::Message() << q.predecessor << " " << q.word);
    EXPECT_NEAR(c.blm.GetBigramProbability(q.word, q.predecessor), q.logProbability, 0.0031);
  }
  const BigramModel d = c.compiler.BigramDescription();
  // zzz eo is left out, aia </s> goes into the sentence-end cost.
  EXPECT_EQ(d.bigrams, (std::vector<BigramArc>{{0, kAia, 200}, {kAia, kEo, 400}}));
  EXPECT_EQ(d.words[kAia].unigram, 600u);
  EXPECT_EQ(d.words[kAia].backoff, 200);
  EXPECT_EQ(d.words[kAia].sentenceEnd, 300u);
  // The cheapest successor: its bigram (400) against back-off + best
  // unigram (200 + 600).
  EXPECT_EQ(d.words[kAia].successor, 400u);
  EXPECT_EQ(d.words[kEo].successor, 100u + 600u);
  const uint32_t defaultUnigram = d.defaultEntry.unigram;  // a packed field: no reference to it
  EXPECT_EQ(defaultUnigram, 1500u);
  EXPECT_EQ(c.compiler.Report().missingWords, 1u);  // ui
  EXPECT_EQ(c.compiler.Report().outsideWords, 2u);  // <unk>, zzz
}

TEST(ImageCompiler, TrigramQueriesThroughTheEngine) {
  Compiled c(kModel);
  const struct {
    int32_t word, predecessor, second;
    double logProbability;
  } cases[] = {
      {kEo, kAia, 0, -0.1},                // a trigram
      {0, kAia, 0, -0.15},                 // a trigram into the sentence end
      {kAia, kAia, 0, -0.6 - 0.2 - 0.05},  // down to the unigram
      {kEo, kAia, kEo, -0.4},              // no pair: the bigram
      {kAia, kEo, -1, -0.6 - 0.1},         // no second predecessor
      {kAia, -1, -1, -0.6},                // unigram
      {0, -1, -1, -0.5},                   // sentence end unigram
      {kUi, kEo, -1, -1.5 - 0.1},          // the model lacks ui: <unk>
      {kRunTime, kAia, -1, -1.5 - 0.2},    // outside the model
  };
  for (const auto &q : cases) {
    SCOPED_TRACE(testing::Message() << q.second << " " << q.predecessor << " " << q.word);
    EXPECT_NEAR(c.tlm.GetTrigramProbability(q.word, q.predecessor, q.second), q.logProbability,
                1e-6);
  }
  EXPECT_EQ(c.compiler.Report().trigrams, 2u);
  EXPECT_EQ(c.compiler.Report().leftOutNgrams, 1u);  // zzz eo
}

// Without <unk> the words the model lacks get its smallest unigram.
TEST(ImageCompiler, WithoutUnknownWord) {
  std::string arpa = kModel;
  arpa.replace(arpa.find("-1.5 <unk>\n"), 11, "");
  arpa.replace(arpa.find("ngram 1=6"), 9, "ngram 1=5");
  Compiled c(arpa);
  EXPECT_NEAR(c.blm.GetBigramProbability(kUi, -1), -0.9, 0.0031);
  EXPECT_NEAR(c.tlm.GetTrigramProbability(kUi, -1, -1), -0.9, 1e-6);
}

// A unigram model of another toolkit compiles too: every query backs off
// to the unigrams, without back-off weights.
TEST(ImageCompiler, UnigramModel) {
  Compiled c("\\data\\\nngram 1=4\n\\1-grams:\n-99 <s>\n-0.5 </s>\n-0.6 aia\n-0.7 eo\n\\end\\\n");
  EXPECT_NEAR(c.blm.GetBigramProbability(kEo, kAia), -0.7, 0.0031);
  EXPECT_NEAR(c.blm.GetBigramProbability(0, kEo), -0.5, 0.0031);
  EXPECT_NEAR(c.tlm.GetTrigramProbability(kAia, kEo, 0), -0.6, 1e-6);
  EXPECT_EQ(c.compiler.Report().bigrams, 0u);
}

// An estimated model compiled and checked by sampled queries.
TEST(ImageCompiler, VerifiesAnEstimatedModel) {
  std::string text;
  for (int i = 0; i < 50; ++i) {
    text += i % 3 ? "aia eo\n" : "eo ui aia\n";
    if (i % 7 == 0) text += "aia aia ui eo\n";
  }
  Vocabulary vocabulary;
  NgramCounts counts(vocabulary, 3);
  std::istringstream in(text);
  counts.ReadText(in);
  const ArpaModel model = KneserNey::Estimate(counts);
  const Bytes network = Network();
  ImageCompiler compiler(model, network);
  const Bytes bigram = compiler.BigramImage(), trigram = compiler.TrigramImage();
  const VerifyReport r = ImageVerifier::Verify(model, compiler, network, bigram, trigram, 200);
  EXPECT_EQ(r.firstFailure, "");
  EXPECT_GT(r.bigramQueries, 600u);
  EXPECT_GT(r.trigramQueries, 600u);
  EXPECT_LE(r.largestBigramError, ImageVerifier::kBigramTolerance / 1000);
  // A damaged image is caught: a bigram cost changed by 0.1.
  BigramModel d = compiler.BigramDescription();
  d.bigrams[0].cost += 100;
  const Bytes wrong = WriteBigramImage(d, network);
  EXPECT_NE(ImageVerifier::Verify(model, compiler, network, wrong, trigram, 200).firstFailure, "");
}

}  // namespace
}  // namespace zento
