/*
 * Drives labeler adaptation for a batch of files and for live recognition. Run queues the files,
 * the engine's callbacks add each result to the statistics and count finished inputs, and Run
 * sleeps until all inputs of the round are in before it updates the model. The callbacks find the
 * run through gRun, which is therefore set before Initialize and cleared after DeInitialize. Begin
 * and OnResult do the same for live results without that shared state, updating after a fixed
 * number of results.
 */
#include "AdaptCommand.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Console.h"
#include "SetLocator.h"

namespace zento {

namespace {

// Confidences of a final result: the word graph's arc posteriors, or, when
// the result has no graph, 1.0 for every word.
void GiveConfidences(ResultRecord &record) {
  // Success shows in record.posteriors; if the graph yields none, the words fall through to a
  // score of 1.0, which a threshold of up to 1.0 lets pass.
  if (record.wordGraph != nullptr) {
    WordGraphComputePosteriors(&record, false);
    if (record.posteriors) return;
  }
  for (int32_t w = 0; w < record.wordCount; w++) record.words[w].score = 1.0;
  record.posteriors = true;
}

// The same-as-previous flag is masked out first, since it can be combined with a result type.
// End-of-input results count as final too.
bool Final(const ResultRecord &record) {
  return (record.type & ~ZENTO_RESULT_SAME_AS_PREVIOUS) != ZENTO_RESULT_PARTIAL;
}

// A negative unit means that none was chosen and becomes unit 0.
int32_t Unit(int32_t unit) { return unit < 0 ? 0 : unit; }

// The state of one zento adapt run, shared with the engine's callbacks.
struct AdaptRun {
  // Held by the callbacks when they change the counters below, and by Run while it waits on them.
  std::mutex lock;
  std::condition_variable changed;
  int finished = 0;  // inputs whose end-of-input result has arrived
  int errors = 0;
  int used = 0;  // results that added frames
  // The value last returned by LabelerAdaptationAddData; a change shows that a result contributed
  // data.
  float progress = 0.0f;
  bool anyData = false;
  std::string warmUp;
  int32_t labelerUnit = 0;
  float threshold = 0.5f;
  // Supervised: the word indices of each wave's transcript.
  std::map<std::string, std::vector<uint32_t>> transcripts;
  bool supervised = false;
};
// The callbacks receive no context argument, so this pointer is their way to the run, which lives
// on Run's stack.
AdaptRun *gRun = nullptr;

// The result record of a transcript: the words in one run over the
// result's adaptation frames.
bool Supervised(const ResultRecord &record, const std::vector<uint32_t> &words,
                std::vector<ResultWord> &storage, ResultRecord &out) {
  // The frame list ends at an entry with a null vector, so a null first vector means an empty
  // list. An empty transcript gives nothing to align either.
  if (record.adaptationFrames == nullptr || record.adaptationFrames[0].vector == nullptr ||
      words.empty()) {
    return false;
  }
  uint32_t first = record.adaptationFrames[0].frame, last = first;
  for (const AdaptationFrame *f = record.adaptationFrames; f->vector != nullptr; f++) {
    last = f->frame;
  }
  storage.clear();
  // Every word gets the whole span, with one past the last frame as its end. Words 7 and 9 over
  // frames 10 to 49 are stored as 7, 7, 9, 9, each from 10 to 50; a single word 7 becomes 7, 7, 7.
  auto add = [&](uint32_t word) { storage.push_back(ResultWord{first, last + 1, word, 0, 1.0}); };
  add(words.front());
  for (uint32_t w : words) add(w);
  add(words.back());
  // The copy points into storage, which must outlive it; the engine's own record keeps its words
  // unchanged.
  out = record;
  out.words = storage.data();
  out.wordCount = static_cast<int32_t>(storage.size());
  out.wordCapacity = out.wordCount;
  out.posteriors = true;
  return true;
}

void OnAdaptResult(ResultRecord *record) {
  AdaptRun *run = gRun;
  if (run == nullptr || record == nullptr || !Final(*record)) return;
  const std::string name = record->name;
  // Results of the warm-up file add no data, but its end of input is still counted below because
  // Run expects it.
  if (name != run->warmUp || run->warmUp.empty()) {
    float progress = 0.0f;
    if (run->supervised) {
      const auto found = run->transcripts.find(name);
      std::vector<ResultWord> storage;
      ResultRecord replaced{};
      if (found != run->transcripts.end() &&
          Supervised(*record, found->second, storage, replaced)) {
        // The transcript's words all carry the score 1.0, so they meet this threshold.
        progress = LabelerAdaptationAddData(run->labelerUnit, &replaced, 1.0f);
      }
    } else {
      GiveConfidences(*record);
      progress = LabelerAdaptationAddData(run->labelerUnit, record, run->threshold);
    }
    std::lock_guard<std::mutex> hold(run->lock);
    // An unchanged progress value means that the result added no frames, so it is not counted as
    // used.
    if (progress != run->progress) {
      run->used++;
      run->anyData = true;
    }
    run->progress = progress;
  }
  // Counted after the data has been added: once finished reaches the expected number, the
  // statistics of those inputs are complete and Run may adapt.
  if ((record->type & ~ZENTO_RESULT_SAME_AS_PREVIOUS) == ZENTO_RESULT_END_OF_INPUT) {
    std::lock_guard<std::mutex> hold(run->lock);
    run->finished++;
    run->changed.notify_all();
  }
}

void OnAdaptError(const char *message) {
  Console::Message(message != nullptr ? message : "(no message)");
  // Waking Run on an error matters, as the end-of-input results it waits for may then not come.
  if (gRun != nullptr) {
    std::lock_guard<std::mutex> hold(gRun->lock);
    gRun->errors++;
    gRun->changed.notify_all();
  }
}

void OnAdaptWarning(int32_t code, const char *message) {
  (void)code;
  OnAdaptError(message);  // a file that cannot be read spoils the run
}

// Reads "WAVE TEXT" lines into word indices of the vocabulary; false with
// the reason in *problem.
bool ReadTranscripts(const std::string &file, int32_t decoderUnit,
                     std::map<std::string, std::vector<uint32_t>> &out, std::string *problem) {
  std::ifstream in(file);
  if (!in) {
    *problem = "cannot read " + file;
    return false;
  }
  WordPair *words = nullptr;
  int32_t count = 0;
  DecoderUnitInfo *record = nullptr;
  // The vocabulary comes from the engine, so Initialize must have succeeded before this is called.
  GetDecoderUnitInfo(decoderUnit, &words, &count, &record);
  std::map<std::string, uint32_t> index;
  for (int32_t i = 0; words != nullptr && i < count; i++) {
    // emplace keeps the first index when a word is listed more than once.
    if (words[i].first != nullptr) index.emplace(words[i].first, static_cast<uint32_t>(i));
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    number++;
    std::istringstream fields(line);
    std::string wave, word;
    if (!(fields >> wave)) continue;
    // A line with a wave name alone is stored as an empty list. It passes Run's check for a
    // transcript, but Supervised then adds nothing for it.
    std::vector<uint32_t> indices;
    while (fields >> word) {
      const auto found = index.find(word);
      if (found == index.end()) {
        *problem =
            file + " line " + std::to_string(number) + ": " + word + " is not a word of the set";
        return false;
      }
      indices.push_back(found->second);
    }
    // A later line for the same wave replaces the earlier one.
    out[wave] = std::move(indices);
  }
  return true;
}

bool Readable(const std::string &file) {
  std::FILE *f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

}  // namespace

int AdaptCommand::Run(const RecogniseOptions &options) {
  std::string problem;
  const std::string set = SetLocator::Find(options.set, &problem);
  if (set.empty()) {
    Console::Message(problem);
    return 2;
  }
  std::vector<std::string> waves;
  // The inputs are checked before the engine is initialised, so a bad name needs no engine
  // shutdown.
  for (const std::string &input : options.inputs) {
    if (input == "-" || input[0] == '@') {
      Console::Message("adapt takes wave files only, not " + input);
      return 2;
    }
    if (!Readable(input)) {
      Console::Message("cannot read " + input);
      return 1;
    }
    waves.push_back(input);
  }

  AdaptRun run;
  run.warmUp = options.warmUp;
  run.labelerUnit = Unit(options.labelerUnit);
  run.threshold = options.adaptThreshold;
  gRun = &run;
  ClientCallbacks callbacks{};
  callbacks.ResultCallback = OnAdaptResult;
  callbacks.ErrorCallback = OnAdaptError;
  callbacks.WarningCallback = OnAdaptWarning;
  RunSettings settings{};
  settings.processorCount = options.processors;
  // The way out once Start has been called. gRun is cleared last because callbacks may still
  // arrive until the engine is down; earlier exits call DeInitialize alone.
  auto finish = [&](int code) {
    Stop(code == 0);
    WaitForCompletion();
    DeInitialize();
    gRun = nullptr;
    return code;
  };
  Initialize(set.c_str(), ZENTO_SOURCE_FILES, &callbacks, &settings, false, false);
  if (run.errors > 0) {
    DeInitialize();
    gRun = nullptr;
    return 1;
  }
  SetInfo *header = nullptr;
  GetSetInfo(&header);
  const int32_t decoderUnit = Unit(options.decoderUnit);
  if (header == nullptr || run.labelerUnit >= header->labelerUnits ||
      decoderUnit >= header->decoderUnits) {
    Console::Message("the set has no such unit");
    DeInitialize();
    gRun = nullptr;
    return 2;
  }
  if (!options.transcripts.empty()) {
    if (!ReadTranscripts(options.transcripts, decoderUnit, run.transcripts, &problem)) {
      Console::Message(problem);
      DeInitialize();
      gRun = nullptr;
      return 1;
    }
    for (const std::string &wave : waves) {
      // The names must match exactly as spelled on the command line, since OnAdaptResult looks
      // transcripts up by the result's name.
      if (run.transcripts.count(wave) == 0) {
        Console::Message(options.transcripts + " has no transcript of " + wave);
        DeInitialize();
        gRun = nullptr;
        return 1;
      }
    }
    run.supervised = true;
  }

  Start();
  if ((GetStatus() & ZENTO_STATUS_STARTED) == 0) return finish(1);
  if (run.labelerUnit > 0) ChangeLabelerUnit(run.labelerUnit, false);
  if (decoderUnit > 0) ChangeDecoderUnit(decoderUnit, false);
  // GiveConfidences needs the word graphs to compute posteriors.
  WordGraphs(decoderUnit, true, false);
  // Supervised: one result per file.
  if (run.supervised) SetDecoderUnitSilenceFrameThreshold(decoderUnit, 0, false);
  LabelerAdaptation(run.labelerUnit, true);

  // Grows over all rounds because run.finished is not reset between them: a warm-up file and 3
  // waves give 4 in the first round and 7 in the second.
  int expected = 0;
  if (!options.warmUp.empty()) {
    AddFile(options.warmUp.c_str(), 0, 0);
    expected++;
  }
  for (int32_t iteration = 1; iteration <= options.adaptIterations; iteration++) {
    if (iteration > 1) {
      // Statistics afresh, gathered with the model of the last round.
      LabelerAdaptation(run.labelerUnit, false);
      LabelerAdaptation(run.labelerUnit, true);
    }
    {
      // Reset before the files are queued, so that no result of this round is lost from the
      // counts.
      std::lock_guard<std::mutex> hold(run.lock);
      run.used = 0;
      run.anyData = false;
      run.progress = 0.0f;
    }
    for (const std::string &wave : waves) AddFile(wave.c_str(), 0, 0);
    expected += static_cast<int>(waves.size());
    std::unique_lock<std::mutex> hold(run.lock);
    // The condition is tested under the lock before sleeping, so results that arrived early are
    // not missed.
    run.changed.wait(hold, [&] { return run.finished >= expected || run.errors > 0; });
    if (run.errors > 0) {
      // finish waits for the engine, whose callbacks take this lock; keeping it here could
      // deadlock.
      hold.unlock();
      return finish(1);
    }
    if (!run.anyData) {
      hold.unlock();
      Console::Message(
          "no adaptation data: no run of three or more words reached the confidence threshold");
      return finish(1);
    }
    const int used = run.used;
    hold.unlock();
    // Called without the lock, since an error reported during the update takes it in OnAdaptError.
    const float progress = LabelerAdapt(run.labelerUnit);
    if (run.errors > 0) return finish(1);
    if (!options.quiet) {
      Console::Err("zento adapt: round " + std::to_string(iteration) + ": " + std::to_string(used) +
                   " results adapted from, adaptation level " +
                   std::to_string(GetLabelerAdaptationIteration(run.labelerUnit)) + ", progress " +
                   std::to_string(progress));
    }
  }
  const std::string description = "adapted to " + std::to_string(waves.size()) + " files";
  // Has to come before finish, while the engine still holds the adapted model. A failure shows up
  // through the error callback, hence the check that follows.
  UpdateSet(set.c_str(), options.adaptedSet.c_str(), "adapted", description.c_str(), nullptr);
  if (run.errors > 0) return finish(1);
  return finish(0);
}

// recognise --adapt: one process, one run.
namespace {
// Counts live results over the whole process; atomic, so concurrent callbacks each get their own
// number.
std::atomic<int> gLiveResults{0};
}

void AdaptCommand::Begin(const RecogniseOptions &options) {
  WordGraphs(Unit(options.decoderUnit), true, false);
  LabelerAdaptation(Unit(options.labelerUnit), true);
}

void AdaptCommand::OnResult(ResultRecord &record, const RecogniseOptions &options) {
  if (!Final(record)) return;
  GiveConfidences(record);
  LabelerAdaptationAddData(Unit(options.labelerUnit), &record, options.adaptThreshold);
  // fetch_add returns the count before this result. With adaptEvery 5 the fifth result gets 4, and
  // 4 % 5 equals 4, so the model is updated then and again at the tenth. adaptEvery must be at
  // least 1, as it is the divisor.
  if (gLiveResults.fetch_add(1) % options.adaptEvery == options.adaptEvery - 1) {
    LabelerAdapt(Unit(options.labelerUnit));
  }
}

}  // namespace zento
