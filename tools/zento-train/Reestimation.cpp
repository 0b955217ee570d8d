/*
 * Turns the corpus into per-leaf statistics under the current model and re-estimates the model
 * from them. RunPass labels the frames of an utterance, either with UniformLabels or by aligning
 * its transcript graph and handing the state path to LabelPath, and counts them in a
 * PassStatistics owned by the worker. The workers only read the model and the data, so no lock is
 * taken, and their statistics are summed once the threads have joined. UpdateModel must get
 * statistics collected with the same model, because leaves and mixture components are matched by
 * index.
 */
#include "Reestimation.h"

#include "AlignmentGraph.h"
#include "Parallel.h"
#include "ViterbiAligner.h"
#include "engine/Exception.h"

namespace zento::train {

void PassStatistics::Reset(const AcousticModel &model) {
  mixtures.assign(model.LeafCount(), {});
  for (uint32_t l = 0; l < model.LeafCount(); l++) {
    mixtures[l].Reset(model.Leaf(l).Components(), model.Dimension());
  }
  frames.assign(model.LeafCount(), 0.0);
  exits.assign(model.LeafCount(), 0.0);
  logLikelihood = 0.0;
  alignedFrames = 0;
  aligned = failed = 0;
  triphones.clear();
}

// Both sides must have been Reset with the same model: leaves are paired by index and the sizes
// are not compared.
void PassStatistics::Add(const PassStatistics &other) {
  for (size_t l = 0; l < mixtures.size(); l++) {
    mixtures[l].Add(other.mixtures[l]);
    frames[l] += other.frames[l];
    exits[l] += other.exits[l];
  }
  logLikelihood += other.logLikelihood;
  alignedFrames += other.alignedFrames;
  aligned += other.aligned;
  failed += other.failed;
  for (const auto &[key, s] : other.triphones) {
    auto it = triphones.find(key);
    if (it == triphones.end()) {
      triphones.emplace(key, s);
    } else {
      it->second.Add(s);
    }
  }
}

std::vector<FrameLabel> LabelPath(const AlignmentGraph &graph, const std::vector<uint32_t> &path) {
  const size_t frames = path.size();
  std::vector<FrameLabel> labels(frames);
  // Phone occurrences: runs of one copy (three consecutive states).
  std::vector<size_t> starts;
  for (size_t t = 0; t < frames; t++) {
    // States 3c to 3c + 2 form copy c, so the path 0 0 1 2 3 4 5 starts occurrences at frames 0
    // and 4.
    if (t == 0 || path[t] / 3 != path[t - 1] / 3) starts.push_back(t);
  }
  for (size_t o = 0; o < starts.size(); o++) {
    const size_t end = o + 1 < starts.size() ? starts[o + 1] : frames;
    const char left = o == 0 ? PhoneSet::kSilence : graph.states[path[starts[o - 1]]].phone;
    const char right = o + 1 < starts.size() ? graph.states[path[end]].phone : PhoneSet::kSilence;
    for (size_t t = starts[o]; t < end; t++) {
      const GraphState &s = graph.states[path[t]];
      labels[t] = {s.leaf,  s.position, t + 1 == frames || path[t + 1] != path[t],
                   s.phone, left,       right};
    }
  }
  return labels;
}

std::vector<FrameLabel> UniformLabels(const TrainingUtterance &utterance,
                                      const AcousticModel &model) {
  std::string words;
  for (const std::vector<std::string> *prons : utterance.words) words += prons->front();
  for (const std::string &phones :
       {std::string(1, PhoneSet::kSilence) + words + PhoneSet::kSilence, words}) {
    const size_t states = 3 * phones.size();
    if (phones.empty() || utterance.frames < states) continue;
    std::vector<FrameLabel> labels(utterance.frames);
    for (size_t t = 0; t < utterance.frames; t++) {
      // With at least as many frames as states, s grows by at most 1 per frame, so no state is
      // skipped. One phone between silences has 9 states; over 20 frames, frames 0 to 2 get state
      // 0 and frame 3 gets state 1, which makes frame 2 an exit.
      const size_t s = t * states / utterance.frames;
      const size_t next = (t + 1) * states / utterance.frames;
      const size_t p = s / 3;
      const char left = p == 0 ? PhoneSet::kSilence : phones[p - 1];
      const char right = p + 1 < phones.size() ? phones[p + 1] : PhoneSet::kSilence;
      const StateLeaves leaves = model.Leaves(left, phones[p], right);
      labels[t] = {leaves[s % 3],
                   static_cast<uint8_t>(s % 3),
                   t + 1 == utterance.frames || next != s,
                   phones[p],
                   left,
                   right};
    }
    return labels;
  }
  return {};
}

PassStatistics RunPass(const AcousticModel &model, const TrainingData &data,
                       const PassSettings &settings) {
  const unsigned threads = std::max(1u, settings.threads);
  std::vector<PassStatistics> perThread(threads);
  for (PassStatistics &s : perThread) s.Reset(model);
  std::vector<ViterbiAligner> aligners;
  for (unsigned t = 0; t < threads; t++) {
    aligners.emplace_back(model, settings.beam, settings.hardMixtures);
  }
  std::vector<ViterbiAligner> fullAligners;
  for (unsigned t = 0; t < threads; t++)
    fullAligners.emplace_back(model, 0.0, settings.hardMixtures);
  const uint32_t dimension = model.Dimension();
  const int n = model.Phones().Count();

  ParallelFor(data.utterances.size(), threads, [&](size_t i, unsigned worker) {
    const TrainingUtterance &u = data.utterances[i];
    PassStatistics &stats = perThread[worker];
    std::vector<FrameLabel> labels;
    double logLikelihood = 0.0;
    if (settings.uniform) {
      labels = UniformLabels(u, model);
    } else {
      const AlignmentGraph graph = BuildAlignmentGraph(u.words, model);
      std::vector<uint32_t> path;
      // The aligner without a beam runs only when the pruned one fails. If both fail, labels stays
      // empty and the utterance is counted as failed, adding nothing else.
      if (aligners[worker].Align(graph, u.features.data(), u.frames, path, logLikelihood) ||
          fullAligners[worker].Align(graph, u.features.data(), u.frames, path, logLikelihood)) {
        labels = LabelPath(graph, path);
      }
    }
    if (labels.empty()) {
      stats.failed++;
      return;
    }
    stats.aligned++;
    stats.alignedFrames += labels.size();
    // One value per component of a leaf, so a mixture may have at most 256; Trainer accepts no
    // more than 255 for maxGaussians.
    double post[256];
    double emissions = 0.0;
    for (size_t t = 0; t < labels.size(); t++) {
      const FrameLabel &l = labels[t];
      const float *x = &u.features[t * dimension];
      const GaussianMixture &m = model.Leaf(l.leaf);
      emissions += settings.hardMixtures ? m.BestComponent(x, post) : m.Posteriors(x, post);
      m.Accumulate(x, post, stats.mixtures[l.leaf]);
      stats.frames[l.leaf] += 1.0;
      if (l.leaves) stats.exits[l.leaf] += 1.0;
      if (settings.collectTriphones && !PhoneSet::IsContextFree(l.phone)) {
        // TreeStage takes this key apart again, so both must change together. With n = 40, centre
        // 5, left 2, right 7 and position 1 give ((5 × 40 + 2) × 40 + 7) × 3 + 1 = 24262.
        const uint32_t key = ((static_cast<uint32_t>(model.Phones().Index(l.phone)) * n +
                               model.Phones().Index(l.left)) *
                                  n +
                              model.Phones().Index(l.right)) *
                                 3 +
                             l.position;
        auto it = stats.triphones.find(key);
        if (it == stats.triphones.end())
          it = stats.triphones.emplace(key, GaussianStats(dimension)).first;
        GaussianStats &g = it->second;
        g.occupancy += 1.0;
        for (uint32_t d = 0; d < dimension; d++) {
          g.sum[d] += x[d];
          g.square[d] += static_cast<double>(x[d]) * x[d];
        }
      }
    }
    // UniformLabels yields no score, so a flat start reports the summed emission densities,
    // without transition terms.
    stats.logLikelihood += settings.uniform ? emissions : logLikelihood;
  });
  for (unsigned t = 1; t < threads; t++) perThread[0].Add(perThread[t]);
  return std::move(perThread[0]);
}

void UpdateModel(AcousticModel &model, const PassStatistics &stats,
                 const std::vector<float> &floor) {
  for (uint32_t l = 0; l < model.LeafCount(); l++) {
    // A leaf without frames keeps its mixture and self-loop; the division below would be 0 / 0.
    if (stats.frames[l] <= 0.0) continue;
    model.Leaf(l).Update(stats.mixtures[l], floor, 2.0);
    // The share of frames that stay in the state: 12 frames in 3 occurrences have 3 exits and give
    // (12 − 3) / 12 = 0.75.
    model.SetSelfLoop(l, static_cast<float>((stats.frames[l] - stats.exits[l]) / stats.frames[l]));
  }
}

}  // namespace zento::train
