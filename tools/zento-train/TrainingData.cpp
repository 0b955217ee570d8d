/*
 * Turns a corpus folder into utterances ready for training, each holding its pronunciations and
 * feature frames. Utterances are first filtered against the lexicon, then their features are read
 * from cache chunks or computed in parallel, and finally those without usable frames are dropped.
 * Chunks are cut from the filtered list, so a cache fits only the same corpus, lexicon and chunk
 * size.
 */
#include "TrainingData.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>

#include "FeatureStore.h"
#include "Image/PlpImage.h"
#include "Parallel.h"
#include "engine/Exception.h"

namespace zento::train {

namespace {
constexpr uint32_t kTooLong = 0xFFFFFFFFu;
}  // namespace

TrainingData LoadTrainingData(const std::string &corpusFolder, const Lexicon &lexicon,
                              const FrontEndImages &images, const std::string &cacheFolder,
                              unsigned threads, uint32_t chunkSize, const Logger &log) {
  const PlpImage plp = PlpImage::Validate(images.plp.data(), images.plp.size(), ModuleCode::Tools);
  const std::vector<CorpusUtterance> corpus = ReadCorpus(corpusFolder);
  TrainingData data;
  data.dimension = 3 * static_cast<uint32_t>(plp.Order());
  data.corpusUtterances = static_cast<uint32_t>(corpus.size());
  std::vector<const CorpusUtterance *> sources;
  std::set<std::string> unknown;
  for (const CorpusUtterance &u : corpus) {
    TrainingUtterance t;
    t.id = u.id;
    t.speaker = u.speaker;
    // An utterance with no words is rejected too, and is counted under skippedUnknownWords.
    bool ok = !u.words.empty();
    for (const std::string &w : u.words) {
      const std::vector<std::string> *prons = lexicon.Find(w);
      if (prons == nullptr) {
        ok = false;
        // The loop goes on after a miss so that every unknown word is collected, once each, in
        // order of first appearance.
        if (unknown.insert(w).second) data.unknownWords.push_back(w);
      }
      t.words.push_back(prons);
    }
    if (!ok) {
      data.skippedUnknownWords++;
      continue;
    }
    data.utterances.push_back(std::move(t));
    // Stays index for index with data.utterances; the pointers hold because corpus is not changed
    // afterwards.
    sources.push_back(&u);
  }

  if (chunkSize == 0) chunkSize = 500;
  if (!cacheFolder.empty()) std::filesystem::create_directories(cacheFolder);
  // Rounds up: 1001 utterances in chunks of 500 give 3 chunks, the last holding one.
  const size_t chunks = (data.utterances.size() + chunkSize - 1) / chunkSize;
  // Frame count per utterance, with a negative value for a recording that is too long; the final
  // filter needs this to tell it from one with 0 frames.
  std::vector<int32_t> kept(data.utterances.size(), 0);
  size_t done = 0;
  for (size_t c = 0; c < chunks; c++) {
    const size_t first = c * chunkSize;
    const size_t end = std::min(first + chunkSize, data.utterances.size());
    char name[64];
    std::snprintf(name, sizeof name, "/chunk-%05zu.bin", c);
    const std::string path = cacheFolder.empty() ? "" : cacheFolder + name;
    if (!path.empty() && std::filesystem::exists(path)) {
      std::vector<UtteranceFeatures> stored = ReadFeatureChunk(path, data.dimension);
      // Catches a changed chunk size as well: a chunk stored with 500 utterances fails when 400
      // are expected.
      if (stored.size() != end - first) ZENTO_RAISE(Tools, path + ": belongs to another corpus");
      for (size_t i = first; i < end; i++) {
        UtteranceFeatures &s = stored[i - first];
        if (s.id != data.utterances[i].id) ZENTO_RAISE(Tools, path + ": belongs to another corpus");
        // May be kTooLong here; the final pass tests kept first, so that value never reaches the
        // frame total.
        data.utterances[i].frames = s.frames;
        data.utterances[i].features = std::move(s.data);
        kept[i] = s.frames == kTooLong ? -1 : static_cast<int32_t>(s.frames);
      }
    } else {
      std::mutex lock;
      // Each task writes only the elements at its own index, so only the shared counter and the
      // log need the lock.
      ParallelFor(end - first, threads, [&](size_t k, unsigned) {
        const size_t i = first + k;
        std::vector<int16_t> samples;
        try {
          samples = ReadSamples(sources[i]->wave, plp.Frequency());
        } catch (Exception *e) {
          // An unreadable recording is skipped (as one without frames).
          std::lock_guard<std::mutex> hold(lock);
          data.unreadable++;
          if (log) log("skipped: " + (e != nullptr ? e->message : std::string("no memory")));
          delete e;
          return;
        }
        std::vector<float> features;
        kept[i] = FrontEnd::Features(images, samples, features);
        data.utterances[i].frames = kept[i] > 0 ? static_cast<uint32_t>(kept[i]) : 0;
        data.utterances[i].features = std::move(features);
      });
      if (!path.empty()) {
        // A recording too long for the front end is stored without frames
        // and with the frame count kTooLong.
        std::vector<UtteranceFeatures> store;
        // Rejected recordings are stored too, because reading a chunk back requires one entry per
        // utterance in the same order.
        for (size_t i = first; i < end; i++) {
          const TrainingUtterance &u = data.utterances[i];
          store.push_back({u.id, kept[i] < 0 ? kTooLong : u.frames, u.features});
        }
        WriteFeatureChunk(path, data.dimension, store);
      }
    }
    done = end;
    if (log) {
      log("features: " + std::to_string(done) + " of " + std::to_string(data.utterances.size()) +
          " utterances");
    }
  }

  std::vector<TrainingUtterance> usable;
  for (size_t i = 0; i < data.utterances.size(); i++) {
    TrainingUtterance &u = data.utterances[i];
    if (kept[i] < 0) {
      data.skippedTooLong++;
      continue;
    }
    if (u.frames == 0) {
      data.skippedNoFrames++;
      continue;
    }
    data.frames += u.frames;
    usable.push_back(std::move(u));
  }
  data.utterances = std::move(usable);
  return data;
}

}  // namespace zento::train
