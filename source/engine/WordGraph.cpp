/*
 * Turns the search history into a graph in three stages: Build reduces the open loop hypotheses to
 * one end record per history, collects arcs in buckets by end frame, then numbers the filled
 * buckets as nodes and writes the arcs out. AddArc ties the collecting steps together, because an
 * added arc marks its start frame and the downward sweep adds hypotheses at marked frames only.
 * The work vectors, s0_ and g_ are members that Build sets anew, so one builder can serve only one
 * Build at a time.
 */
#include "engine/WordGraph.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/DecoderUnit.h"
#include "engine/Exception.h"

namespace zento {

float WordGraphBuilder::Score(const DecoderUnit &unit, uint32_t word, uint64_t cost,
                              uint32_t predecessor, bool sentenceEnd) const {
  const HistoryRecord &p = unit.History()[predecessor];
  // The language model share must match what the search added to the cost: the sentence end cost
  // for an end record, otherwise three times the bigram cost.
  const double lm = sentenceEnd ? static_cast<double>(unit.Bigram().Word(p.word).sentenceEnd)
                                : 3.0 * unit.Bigram().Cost(word, p.word);
  // Both costs are running totals, so their difference is the cost of this stretch alone; the
  // signed cast keeps a negative difference from becoming a huge positive one.
  const double stretch = static_cast<double>(static_cast<int64_t>(cost - p.cost));
  // Costs are multiplier · (−log10 p), hence the sign change: a stretch of 5000 with a language
  // model share of 2000 and a multiplier of 1000 scores −3.0.
  return static_cast<float>(-(stretch - lm) / unit.Multiplier());
}

bool WordGraphBuilder::Clip(uint32_t endFrame, Arc &arc) const {
  if (arc.startFrame > g_) return false;
  if (endFrame > arc.startFrame) {
    // The score is shared out evenly over the frames: −6 for frames 10 to 40 with G = 20 keeps 20
    // of 30 frames and becomes −4.
    arc.score = static_cast<float>(arc.score * (double(endFrame) - g_) /
                                   (double(endFrame) - arc.startFrame));
  }
  // The clipped arc is filed under s0, not G; Build later maps s0 to node 2 when the graph has
  // one, so the arc still hangs from the node at G.
  arc.startFrame = s0_;
  return true;
}

void WordGraphBuilder::AddArc(uint32_t endFrame, Arc arc) {
  std::vector<Arc> &bucket = buckets_[endFrame];
  for (Arc &a : bucket) {
    if (a.startFrame == arc.startFrame && a.word == arc.word) {
      // A duplicate takes no further place in the bucket, and its start frame was marked when the
      // first arc came in.
      a.score = std::max(a.score, arc.score);
      return;
    }
  }
  bucket.push_back(arc);
  marked_[arc.startFrame] = 1;
}

void WordGraphBuilder::Build(const DecoderUnit &unit, ResultRecord &record, const char *name,
                             uint32_t frameCounter, uint32_t silenceCount, uint32_t partialStart,
                             uint32_t bestHistory) {
  const DynArray<HistoryRecord> &history = unit.History();
  const uint32_t n = unit.FinalHypotheses();
  const uint32_t e = frameCounter + 1;
  s0_ = history[0].endFrame;
  g_ = partialStart;
  const bool startNode2 = g_ > s0_;
  // With E = 101 and 20 silence frames speech ends at 81; the test keeps the unsigned difference
  // from wrapping when the silence is as long as the utterance.
  const uint32_t endOfSpeech = silenceCount < e ? e - silenceCount : 0;
  WordGraph *graph = nullptr;
  try {
    // 1.-2. Final candidates: the smallest total per history, best first;
    // they stand for the end records of frame E (word 0).
    const uint32_t *costs = unit.Network().LoopCosts();
    const uint32_t *histories = unit.Network().LoopHistories();
    const size_t slots =
        size_t{unit.Network().LoopModelCount()} * 3 * unit.Network().LoopSlotCount();
    ends_.clear();
    for (size_t i = 0; i < slots; ++i) {
      if (costs[i] >= DecoderUnit::kNoCost) continue;
      const uint32_t h = histories[i];
      // The sum is formed in 64 bits, since two large 32-bit costs could overflow.
      const uint64_t total = uint64_t{costs[i]} + unit.Bigram().Word(history[h].word).sentenceEnd;
      auto same = std::find_if(ends_.begin(), ends_.end(),
                               [h](const EndRecord &r) { return r.history == h; });
      if (same == ends_.end()) {
        ends_.push_back(EndRecord{total, h});
      } else if (total < same->total) {
        same->total = total;
      }
    }
    // The traceback's best hypothesis leads, whatever its ties.
    std::sort(ends_.begin(), ends_.end(), [bestHistory](const EndRecord &a, const EndRecord &b) {
      if ((a.history == bestHistory) != (b.history == bestHistory)) {
        return a.history == bestHistory;
      }
      return a.total != b.total ? a.total < b.total : a.history < b.history;
    });
    // History 0 is the root at which every traceback stops, so an end record pointing to it
    // carries no word. Removing these before the cut to n keeps them from using up places.
    ends_.erase(std::remove_if(ends_.begin(), ends_.end(),
                               [](const EndRecord &r) { return r.history == 0; }),
                ends_.end());
    if (ends_.size() > n) ends_.resize(n);

    // 3. Buckets and marks per frame 0 .. E.
    buckets_.resize(size_t{e} + 1);
    // Buckets surviving from an earlier Build keep their arcs through resize, so each is emptied
    // here.
    for (std::vector<Arc> &b : buckets_) b.clear();
    marked_.assign(size_t{e} + 1, 0);
    marked_[e] = 1;
    const uint64_t offset = unit.CostOffset();
    // The totals lack the unit's cost offset, which is added so that they compare with the costs
    // in the history.
    auto endArc = [&](const EndRecord &r) {
      return Arc{Score(unit, 0, r.total + offset, r.history, true), history[r.history].endFrame, 0};
    };

    // 4. The best path.
    if (!ends_.empty()) {
      AddArc(e, endArc(ends_[0]));
      for (uint32_t r = ends_[0].history; r != 0; r = history[r].predecessor) {
        const HistoryRecord &rec = history[r];
        Arc arc{Score(unit, rec.word, rec.cost, rec.predecessor, false),
                history[rec.predecessor].endFrame, static_cast<int32_t>(rec.word)};
        const bool clipped = Clip(rec.endFrame, arc);
        AddArc(rec.endFrame, arc);
        // A clipped arc already reaches back to the graph's start, so older words of the path are
        // left out.
        if (clipped) break;
      }
    }

    // 5. Other hypotheses, at every marked frame from E down.
    int64_t cursor = static_cast<int64_t>(history.count) - 1;
    // Going down lets one pass suffice: arcs added at f mark earlier frames, which the loop has
    // yet to visit.
    for (uint32_t f = e; f > s0_; --f) {
      if (marked_[f] == 0) continue;
      if (f == e) {
        // The bucket size is tested rather than i, because AddArc may merge a hypothesis into an
        // arc already there.
        for (size_t i = 1; i < ends_.size() && buckets_[e].size() < n; ++i) {
          AddArc(e, endArc(ends_[i]));
        }
        continue;
      }
      while (cursor > 0 && history[static_cast<int32_t>(cursor)].endFrame > f) --cursor;
      sameFrame_.clear();
      // The cursor only moves down, which relies on history records being stored in ascending
      // order of end frame. Record 0 is never taken.
      for (int64_t i = cursor; i > 0 && history[static_cast<int32_t>(i)].endFrame == f; --i) {
        sameFrame_.push_back(static_cast<uint32_t>(i));
      }
      // Cheapest first, so that the limited places go to the best records; the index settles ties
      // and keeps the result repeatable.
      std::sort(sameFrame_.begin(), sameFrame_.end(), [&](uint32_t a, uint32_t b) {
        return history[a].cost != history[b].cost ? history[a].cost < history[b].cost : a < b;
      });
      for (uint32_t r : sameFrame_) {
        // The best path's arc counts towards n. When its own record comes up again here, it merges
        // with itself.
        if (buckets_[f].size() >= n) break;
        const HistoryRecord &rec = history[r];
        Arc arc{Score(unit, rec.word, rec.cost, rec.predecessor, false),
                history[rec.predecessor].endFrame, static_cast<int32_t>(rec.word)};
        Clip(f, arc);
        AddArc(f, arc);
      }
    }

    // 6. Nodes and arcs.
    uint32_t nodes = startNode2 ? 3 : 2;
    uint32_t arcs = startNode2 ? 2 : 1;
    for (uint32_t f = s0_ + 1; f < e; ++f) {
      if (!buckets_[f].empty()) {
        ++nodes;
        arcs += static_cast<uint32_t>(buckets_[f].size());
      }
    }
    nodes += 2;
    arcs += static_cast<uint32_t>(buckets_[e].size()) + 1;

    // Zeroed memory leaves both array pointers null, so the handler can free a half-built graph.
    graph = static_cast<WordGraph *>(std::calloc(1, sizeof(WordGraph)));
    if (graph == nullptr) throw std::bad_alloc();
    graph->nodeFrames = static_cast<uint32_t *>(std::malloc(sizeof(uint32_t) * nodes));
    graph->arcs = static_cast<WordGraphArc *>(std::malloc(sizeof(WordGraphArc) * arcs));
    if (graph->nodeFrames == nullptr || graph->arcs == nullptr) throw std::bad_alloc();
    nodeOf_.assign(size_t{e} + 1, 0);
    uint32_t *frames = graph->nodeFrames;
    WordGraphArc *out = graph->arcs;
    uint32_t node = 0;
    frames[node++] = 0;
    frames[node++] = s0_;
    *out++ = WordGraphArc{0, 1, 0, 0.0f, 1.0};
    nodeOf_[s0_] = 1;
    if (startNode2) {
      frames[node++] = g_;
      *out++ = WordGraphArc{1, 2, -1, 0.0f, 1.0};
      // From here on arcs starting at s0, clipped ones included, leave node 2 instead of node 1.
      nodeOf_[s0_] = 2;
    }
    // Ascending frames give a start frame its node number before a later arc looks it up, and
    // produce the end-node order that arcOrder 3 announces.
    for (uint32_t f = s0_ + 1; f < e; ++f) {
      if (buckets_[f].empty()) continue;
      for (const Arc &a : buckets_[f]) {
        *out++ = WordGraphArc{nodeOf_[a.startFrame], node, a.word, a.score, 1.0};
      }
      nodeOf_[f] = node;
      frames[node++] = f;
    }
    // node is now the end-of-speech node. The end arcs' word 0 is replaced by −1, which marks a
    // null arc.
    for (const Arc &a : buckets_[e]) {
      *out++ = WordGraphArc{nodeOf_[a.startFrame], node, -1, a.score, 1.0};
    }
    frames[node++] = endOfSpeech;
    frames[node] = e;
    *out++ = WordGraphArc{node - 1, node, -1, 0.0f, 1.0};

    // 7.
    const size_t length = name != nullptr ? strnlen(name, sizeof graph->name - 1) : 0;
    // A longer name is cut to leave one byte, and calloc has already made that byte the
    // terminator.
    if (length > 0) std::memcpy(graph->name, name, length);
    graph->languageModelWeight = unit.LanguageModelWeight();
    graph->insertionPenalty = unit.InsertionPenalty();
    graph->slots = static_cast<uint16_t>(n);
    graph->nodeCount = nodes;
    graph->arcCount = arcs;
    graph->arcOrder = 3;
  } catch (const std::bad_alloc &) {
    // The vectors can also run out of memory before the graph exists, hence the null test.
    if (graph != nullptr) {
      std::free(graph->nodeFrames);
      std::free(graph->arcs);
      std::free(graph);
    }
    ZENTO_RAISE_NO_MEMORY(Decoder);
  }
  // The record receives the graph only once it is complete, and owns it from then on.
  record.wordGraph = graph;
}

}  // namespace zento
