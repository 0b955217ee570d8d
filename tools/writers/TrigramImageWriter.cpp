/*
 * Flattens the nested TrigramModel into three tables linked by index ranges, and rebuilds the
 * nesting from them. WriteTrigramImage first gathers all bigrams and trigrams with their ranges
 * and only then writes, because the header needs the counts and each record needs the range of its
 * successors. ReadTrigramImage has TrigramImage::Open check the image and then walks the same
 * ranges. Sorting happens only on writing, so a model with unsorted lists comes back in a
 * different order.
 */
#include "writers/TrigramImageWriter.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "writers/ByteWriter.h"
#include "writers/DigestTrailer.h"

namespace zento {

namespace {

// Works on a copy and leaves the model as it is. Sorting puts equal words side by side, so
// comparing neighbours finds every repetition: 4, 1, 4 becomes 1, 4, 4 and raises.
template <typename T>
std::vector<T> Sorted(const std::vector<T> &list, size_t n, const char *what) {
  std::vector<T> sorted = list;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const T &a, const T &b) { return a.word < b.word; });
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (sorted[i].word >= n || (i > 0 && sorted[i - 1].word == sorted[i].word)) {
      ZENTO_RAISE(Tools, std::string("Trigram model: ") + what + " word " +
                             std::to_string(sorted[i].word) + " outside the model or repeated");
    }
  }
  return sorted;
}

}  // namespace

std::vector<uint8_t> WriteTrigramImage(const TrigramModel &model) {
  const size_t n = model.unigrams.size();
  if (n == 0) ZENTO_RAISE(Tools, "Trigram model: no unigram");
  if (n > 0xFFFFFFFFu) ZENTO_RAISE(Tools, "Trigram model: too many unigrams");

  // Both ends are inclusive, so equal ends mean one element. The default of 1 and 0 makes a loop
  // from first to last run zero times.
  struct Range {
    uint32_t first = 1, last = 0;
  };
  std::vector<TrigramModel::Bigram> bigrams;
  std::vector<Range> unigramRanges(n);
  // Unigrams with 2, 0 and 3 bigrams get the ranges 0 to 1, 1 to 0 (empty) and 2 to 4.
  for (size_t u = 0; u < n; ++u) {
    std::vector<TrigramModel::Bigram> list = Sorted(model.unigrams[u].bigrams, n, "bigram");
    if (!list.empty()) {
      unigramRanges[u] = {static_cast<uint32_t>(bigrams.size()),
                          static_cast<uint32_t>(bigrams.size() + list.size() - 1)};
    }
    bigrams.insert(bigrams.end(), list.begin(), list.end());
  }
  std::vector<TrigramModel::Trigram> trigrams;
  std::vector<Range> bigramRanges(bigrams.size());
  // Goes through the flattened, sorted bigrams and not through the model, so that range b belongs
  // to the bigram written at position b.
  for (size_t b = 0; b < bigrams.size(); ++b) {
    std::vector<TrigramModel::Trigram> list = Sorted(bigrams[b].trigrams, n, "trigram");
    if (!list.empty()) {
      bigramRanges[b] = {static_cast<uint32_t>(trigrams.size()),
                         static_cast<uint32_t>(trigrams.size() + list.size() - 1)};
    }
    trigrams.insert(trigrams.end(), list.begin(), list.end());
  }

  ByteWriter out;
  out.Raw(model.networkDigest.data(), 16);
  out.Raw(TrigramImage::kMagic, 16);
  out.Raw(model.unread32.data(), 32);
  out.U32(static_cast<uint32_t>(n));
  out.U32(static_cast<uint32_t>(bigrams.size()));
  out.U32(static_cast<uint32_t>(trigrams.size()));
  out.F32(model.outsideLogProbability);
  out.F32(model.outsideBackoff);
  out.Raw(model.kept.data(), 8);
  // Fills the header to its full size; the three section offsets in it are patched as each section
  // begins.
  out.Zeros(TrigramImage::kHeaderSize - out.Size());
  out.Patch(TrigramImage::kUnigramsOffset, out.Offset("Trigram model: unigrams"));
  // A unigram record holds no word number: its position in the table is the word.
  for (size_t u = 0; u < n; ++u) {
    out.F32(model.unigrams[u].logProbability);
    out.F32(model.unigrams[u].backoff);
    out.U32(unigramRanges[u].first);
    out.U32(unigramRanges[u].last);
  }
  out.Patch(TrigramImage::kBigramsOffset, out.Offset("Trigram model: bigrams"));
  for (size_t b = 0; b < bigrams.size(); ++b) {
    out.U32(bigrams[b].word);
    out.F32(bigrams[b].logProbability);
    out.F32(bigrams[b].backoff);
    out.U32(bigramRanges[b].first);
    out.U32(bigramRanges[b].last);
  }
  out.Patch(TrigramImage::kTrigramsOffset, out.Offset("Trigram model: trigrams"));
  for (const TrigramModel::Trigram &t : trigrams) {
    out.U32(t.word);
    out.F32(t.logProbability);
  }
  out.Offset("Trigram model: image");
  // The trailer goes behind the finished image, so all patches have to be done by now.
  AppendDigestTrailer(out.Bytes());
  return std::move(out.Bytes());
}

TrigramModel ReadTrigramImage(const std::vector<uint8_t> &data) {
  const TrigramImage image = TrigramImage::Open(data.data(), data.size(), ModuleCode::Tools);
  TrigramModel model;
  // Copied straight from the raw bytes, which relies on Open having accepted the image first.
  memcpy(model.networkDigest.data(), data.data(), 16);
  memcpy(model.unread32.data(), data.data() + 32, 32);
  model.outsideLogProbability = image.OutsideLogProbability();
  model.outsideBackoff = image.OutsideBackoff();
  memcpy(model.kept.data(), image.Kept(), 8);
  const TrigramUnigram *unigrams = image.Unigrams();
  const TrigramBigram *bigrams = image.Bigrams();
  const TrigramEntry *trigrams = image.Trigrams();
  model.unigrams.resize(image.UnigramCount());
  for (size_t u = 0; u < model.unigrams.size(); ++u) {
    TrigramModel::Unigram &out = model.unigrams[u];
    out.logProbability = unigrams[u].logProbability;
    out.backoff = unigrams[u].backoff;
    // The counters are 64 bits wide because the end is inclusive: a 32-bit counter could never
    // pass a last index of 0xFFFFFFFF.
    for (uint64_t b = unigrams[u].firstBigram; b <= unigrams[u].lastBigram; ++b) {
      TrigramModel::Bigram bigram;
      bigram.word = bigrams[b].word;
      bigram.logProbability = bigrams[b].logProbability;
      bigram.backoff = bigrams[b].backoff;
      for (uint64_t t = bigrams[b].firstTrigram; t <= bigrams[b].lastTrigram; ++t) {
        bigram.trigrams.push_back({trigrams[t].word, trigrams[t].logProbability});
      }
      out.bigrams.push_back(std::move(bigram));
    }
  }
  return model;
}

}  // namespace zento
