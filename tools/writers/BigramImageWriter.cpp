/*
 * Turns a bigram model into a binary image tied to one network, and parses such an image back.
 * Writing sorts and checks the bigrams, lays out their entries in memory to learn where the runs
 * lie, and only then emits bytes, patching offsets into the header as sections are reached.
 * Reading walks index tables and subtrees in step, so both directions depend on the network's
 * subtree order.
 */
#include "writers/BigramImageWriter.h"

#include <algorithm>
#include <string>

#include "writers/ByteWriter.h"
#include "writers/DigestTrailer.h"

namespace zento {

namespace {

struct Range {
  uint32_t first;
  uint32_t end;
};

// Half-open ranges in the network's subtree order; a range's position here becomes the number
// written in front of its index table.
std::vector<Range> Ranges(const NetImage &net) {
  std::vector<Range> ranges;
  for (const SubTree *t = net.FirstSubTree(); t != nullptr; t = net.NextSubTree(t)) {
    ranges.push_back({t->firstWord, t->firstWord + t->wordCount});
  }
  return ranges;
}

void PutEntry(ByteWriter &out, const BigramWordEntry &e) { out.Raw(&e, sizeof e); }

}  // namespace

std::vector<uint8_t> WriteBigramImage(const BigramModel &model,
                                      const std::vector<uint8_t> &network) {
  const NetImage net = NetImage::Open(network.data(), network.size(), ModuleCode::Tools);
  const uint32_t words = net.WordCount();
  if (model.words.size() != words) {
    ZENTO_RAISE(Tools, "Bigram model: " + std::to_string(model.words.size()) +
                           " word entries for a network of " + std::to_string(words) + " words");
  }
  const std::vector<Range> ranges = Ranges(net);
  // Sorting a copy leaves the caller's model as it was. Cost is compared last, so duplicates with
  // different costs still end up side by side for the check below.
  std::vector<BigramArc> arcs = model.bigrams;
  std::sort(arcs.begin(), arcs.end());
  for (size_t i = 0; i < arcs.size(); ++i) {
    const BigramArc &a = arcs[i];
    const std::string name = std::to_string(a.predecessor) + " " + std::to_string(a.word);
    if (a.predecessor >= words)
      ZENTO_RAISE(Tools, "Bigram model: predecessor outside the network: " + name);
    bool inRange = false;
    for (const Range &r : ranges) inRange |= a.word >= r.first && a.word < r.end;
    if (!inRange) ZENTO_RAISE(Tools, "Bigram model: word in no subtree's range: " + name);
    if (i > 0 && arcs[i - 1].predecessor == a.predecessor && arcs[i - 1].word == a.word) {
      ZENTO_RAISE(Tools, "Bigram model: bigram given twice: " + name);
    }
  }

  // Entry layout and the start of each predecessor's run.
  std::vector<BigramEntry> entries{{BigramImage::kNoWord, 0}};
  // An end of 0 can mark a predecessor without bigrams because entry 0 is the leading terminator.
  // Arcs (0,2), (0,3), (2,1) give the words [none, 2, 3, none, 1, none], with run 0 from 1 to 3
  // and run 2 from 4 to 5.
  std::vector<uint32_t> runStart(words, 0);
  std::vector<uint32_t> runEnd(words, 0);  // index of the terminator
  for (size_t i = 0; i < arcs.size();) {
    const uint32_t p = arcs[i].predecessor;
    runStart[p] = static_cast<uint32_t>(entries.size());
    for (; i < arcs.size() && arcs[i].predecessor == p; ++i) {
      entries.push_back({arcs[i].word, arcs[i].cost});
    }
    runEnd[p] = static_cast<uint32_t>(entries.size());
    entries.push_back({BigramImage::kNoWord, 0});
  }

  ByteWriter out;
  const Digest digest = model.networkDigest.value_or(NetImageDigest(network));
  out.Raw(digest.data(), 16);
  out.Raw(BigramImage::kMagic, 16);
  out.Raw(model.unread32.data(), 32);
  out.U32(static_cast<uint32_t>(entries.size()));
  out.U32(words);
  PutEntry(out, model.defaultEntry);
  out.Zeros(BigramImage::kHeaderSize - out.Size());
  out.Patch(BigramImage::kWordEntriesOffset, out.Offset("Bigram model: word entries"));
  for (const BigramWordEntry &e : model.words) PutEntry(out, e);
  out.Patch(BigramImage::kBigramsOffset, out.Offset("Bigram model: bigrams"));
  out.Raw(entries.data(), entries.size() * sizeof(BigramEntry));
  // The index tables form a linked list: link is the position of the field awaiting the next
  // table's offset, first in the header, then in the table just begun. The last table keeps 0.
  size_t link = BigramImage::kFirstIndexTableOffset;
  for (size_t t = 0; t < ranges.size(); ++t) {
    out.Patch(link, out.Offset("Bigram model: index tables"));
    out.U32(static_cast<uint32_t>(t));
    link = out.Size();
    out.U32(0);
    for (uint32_t p = 0; p < words; ++p) {
      uint32_t v = 0;
      if (runEnd[p] != 0) {
        // With words 2 and 3 at entries 1 and 2, a subtree starting at word 3 gets 2, and one
        // starting at word 5 gets 3, the terminator.
        v = runStart[p];
        while (v < runEnd[p] && entries[v].word < ranges[t].first) ++v;
      }
      out.U32(v);
    }
  }
  out.Offset("Bigram model: image");
  AppendDigestTrailer(out.Bytes());
  return std::move(out.Bytes());
}

BigramModel ReadBigramImage(const std::vector<uint8_t> &data, const std::vector<uint8_t> &network) {
  const NetImage net = NetImage::Open(network.data(), network.size(), ModuleCode::Tools);
  const BigramImage image = BigramImage::Open(data.data(), data.size(), net, ModuleCode::Tools);
  BigramModel model;
  if (!BigramImage::BelongsTo(data.data(), data.size(), net)) {
    Digest d;
    memcpy(d.data(), data.data(), 16);
    model.networkDigest = d;
  }
  memcpy(model.unread32.data(), data.data() + 32, 32);
  model.defaultEntry = image.DefaultWordEntry();
  model.words.assign(image.WordEntries(), image.WordEntries() + net.WordCount());
  const BigramEntry *bigrams = image.Bigrams();
  // In a written image every entry belongs to one predecessor's run; runs
  // that share entries are refused, which also bounds the walks.
  std::vector<bool> taken(image.BigramCount(), false);
  const SubTree *tree = net.FirstSubTree();
  for (const BigramIndexTable *t = image.FirstIndexTable(); t != nullptr;
       t = image.NextIndexTable(t), tree = net.NextSubTree(tree)) {
    // 64-bit bounds keep the sum from wrapping. The tree belongs to the table by position alone,
    // so both must advance together.
    const uint64_t first = tree->firstWord, end = first + tree->wordCount;
    for (uint32_t p = 0; p < net.WordCount(); ++p) {
      for (uint32_t i = t->Values()[p];
           i < image.BigramCount() && bigrams[i].word >= first && bigrams[i].word < end; ++i) {
        if (taken[i]) ZENTO_RAISE(Tools, "Bigram model: runs share entry " + std::to_string(i));
        taken[i] = true;
        model.bigrams.push_back({p, bigrams[i].word, bigrams[i].cost});
      }
    }
  }
  // The walk goes subtree by subtree, so a predecessor with words in two subtrees has its bigrams
  // apart until this sort.
  std::sort(model.bigrams.begin(), model.bigrams.end());
  return model;
}

}  // namespace zento
