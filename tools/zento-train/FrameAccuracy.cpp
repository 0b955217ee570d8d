/*
 * Measures how often a labeler image picks the right phone, taking a forced alignment of the
 * transcripts with final.model from the same folder as the reference. EvaluateFrameAccuracy gives
 * each worker its own aligners and scorer, fills one result per utterance in parallel, then sums
 * the results on one thread by voice and in total. The two format functions turn the finished
 * report into tab-separated utterance lines or a padded table of voices.
 */
#include "FrameAccuracy.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <thread>

#include "AcousticModel.h"
#include "AlignmentGraph.h"
#include "ModelFolder.h"
#include "Parallel.h"
#include "Reestimation.h"
#include "ViterbiAligner.h"
#include "algorithms/TavoLabelerAlg2.h"
#include "engine/Exception.h"
#include "writers/WaveWriter.h"

namespace zento::train {

AccuracyReport EvaluateFrameAccuracy(const std::string &model, const std::string &corpus,
                                     const std::string &lexicon, unsigned threads,
                                     const Logger &log) {
  // hardware_concurrency may return 0 when the count is unknown; the maximum keeps at least one
  // worker.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const PhoneSet phones = ReadPhoneSet(model + "/phones.txt");
  const Lexicon words = ReadLexicon(lexicon.empty() ? model + "/lexicon.txt" : lexicon, phones);
  const AcousticModel acoustic = AcousticModel::Load(model + "/final.model", phones);
  const std::vector<uint8_t> image = ReadFileBytes(model + "/labeler.img");
  const FrontEndImages images = ReadFrontEndImages(model);
  AccuracyReport report;
  report.data = LoadTrainingData(corpus, words, images, "", threads, 500, log);
  const TrainingData &data = report.data;

  // A worker writes only the slot of its own utterance, so no lock is needed, and summing later in
  // index order keeps the totals independent of scheduling.
  std::vector<VoiceAccuracy> perUtterance(data.utterances.size());
  std::vector<ViterbiAligner> aligners, fullAligners;
  std::vector<std::unique_ptr<TavoLabelerAlg2>> scorers;
  for (unsigned t = 0; t < threads; t++) {
    aligners.emplace_back(acoustic, 600.0);
    fullAligners.emplace_back(acoustic, 0.0);
    TavoLabelerAlg2::Config config;
    config.outputCount = 1;
    config.full = 1;
    scorers.push_back(std::make_unique<TavoLabelerAlg2>(config));
    if (scorers.back()->Create(image.data(), image.size()) != TavoLabelerAlg2::kOk) {
      ZENTO_RAISE(Tools, "the scorer cannot bind " + model + "/labeler.img");
    }
    // Leaf numbers from the image index final.model's leaf phones, and frames are stepped through
    // by the corpus dimension, so both sizes must agree before scoring.
    if (scorers.back()->Leaves() != acoustic.LeafCount() ||
        scorers.back()->InputDimension() != data.dimension) {
      ZENTO_RAISE(Tools, model + "/labeler.img does not belong to final.model");
    }
  }
  const uint32_t d = data.dimension;
  ParallelFor(data.utterances.size(), threads, [&](size_t i, unsigned worker) {
    const TrainingUtterance &u = data.utterances[i];
    VoiceAccuracy &v = perUtterance[i];
    v.utterances = 1;
    const AlignmentGraph graph = BuildAlignmentGraph(u.words, acoustic);
    std::vector<uint32_t> path;
    double logLikelihood = 0.0;
    // The second aligner runs only when the first finds no path.
    if (!aligners[worker].Align(graph, u.features.data(), u.frames, path, logLikelihood) &&
        !fullAligners[worker].Align(graph, u.features.data(), u.frames, path, logLikelihood)) {
      // Returning here leaves frames at 0, so a failed utterance adds nothing to the frame or
      // likelihood sums.
      v.failed = 1;
      return;
    }
    v.logLikelihood = logLikelihood;
    const std::vector<FrameLabel> labels = LabelPath(graph, path);
    for (uint32_t t = 0; t < u.frames; t++) {
      float score = 0.0f;
      uint16_t leaf = 0;
      uint16_t status = TavoLabelerAlg2::kScoreFrame;
      scorers[worker]->Compute(&u.features[static_cast<size_t>(t) * d], &score, &leaf, status);
      v.frames++;
      // Phones are compared, not leaves: silence owns leaves 0 to 2, so leaf 2 on a frame aligned
      // to leaf 0 is correct. A frame whose status changed is already counted and stays wrong.
      if (status == TavoLabelerAlg2::kScoreFrame && acoustic.LeafPhone(leaf) == labels[t].phone) {
        v.correct++;
      }
    }
  });
  std::map<std::string, VoiceAccuracy> voices;
  for (size_t i = 0; i < data.utterances.size(); i++) {
    const VoiceAccuracy &u = perUtterance[i];
    // Adding counts weighs utterances by length: 90 of 100 and 150 of 300 frames make 240 of 400.
    for (VoiceAccuracy *v : {&voices[data.utterances[i].speaker], &report.total}) {
      v->utterances += u.utterances;
      v->failed += u.failed;
      v->frames += u.frames;
      v->correct += u.correct;
      v->logLikelihood += u.logLikelihood;
    }
  }
  for (auto &[speaker, v] : voices) {
    v.speaker = speaker;
    report.voices.push_back(v);
  }
  report.total.speaker = "all";
  // From here the speaker field of an utterance's result holds the utterance id; the voice's name
  // stays in report.data.
  for (size_t i = 0; i < data.utterances.size(); i++)
    perUtterance[i].speaker = data.utterances[i].id;
  report.utterances = std::move(perUtterance);
  // Only the feature frames are released; the utterance entries must stay, in the same order,
  // because FormatUtteranceAccuracy pairs them with the results by index.
  for (TrainingUtterance &u : report.data.utterances) {
    u.features.clear();
    u.features.shrink_to_fit();
  }
  return report;
}

std::string FormatUtteranceAccuracy(const AccuracyReport &report) {
  std::string out;
  char line[128];
  for (size_t i = 0; i < report.utterances.size(); i++) {
    const VoiceAccuracy &u = report.utterances[i];
    // Id and voice are appended directly, so their length is not bound by the line buffer.
    out.append(u.speaker).append(1, '\t');
    out.append(report.data.utterances[i].speaker).append(1, '\t');
    if (u.failed != 0) {
      std::snprintf(line, sizeof line, "%llu\tfailed\tfailed\n",
                    static_cast<unsigned long long>(u.frames));
    } else {
      std::snprintf(line, sizeof line, "%llu\t%.2f\t%.3f\n",
                    static_cast<unsigned long long>(u.frames), u.Accuracy(),
                    u.LogLikelihoodPerFrame());
    }
    out += line;
  }
  return out;
}

std::string FormatAccuracy(const AccuracyReport &report, bool perVoice) {
  std::string out;
  char line[256];
  std::snprintf(line, sizeof line, "%-24s %6s %6s %9s %9s %12s\n", "voice", "utts", "failed",
                "frames", "accuracy%", "loglik/frame");
  out += line;
  std::vector<const VoiceAccuracy *> rows;
  if (perVoice) {
    for (const VoiceAccuracy &v : report.voices) rows.push_back(&v);
  }
  // The total is the last row, and the only one without perVoice.
  rows.push_back(&report.total);
  for (const VoiceAccuracy *v : rows) {
    std::snprintf(line, sizeof line, "%-24s %6u %6u %9llu %9.2f %12.3f\n", v->speaker.c_str(),
                  v->utterances, v->failed, static_cast<unsigned long long>(v->frames),
                  v->Accuracy(), v->LogLikelihoodPerFrame());
    out += line;
  }
  return out;
}

}  // namespace zento::train
