/*
 * Runs one recognition from setup to exit code, spread over three kinds of threads. The main
 * thread sets up the engine in Run and then sleeps in Watch; the feeder thread checks the inputs
 * and hands them over; the engine's threads deliver results, errors and progress through static
 * callbacks, which find the object through gHost. Whoever changes something Watch must look at
 * stores it first and then writes a byte to the wake pipe. lock_ guards phase_, abort_ and
 * feederDone_, by which the feeder and the main thread agree on who stops the engine.
 */
#include "RecognitionHost.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

#include "AdaptCommand.h"
#include "Console.h"
#include "WaveInput.h"

namespace zento {

namespace {

// After an error, the run is stopped once the pipeline has been quiet for
// this long.
constexpr int64_t kSettleMilliseconds = 500;
// Frames between two progress reports of the decoder: they tell that the
// pipeline still works, and drive the progress bar.
constexpr int32_t kProgressPeriod = 10;
// The name of standard input in results and output file names.
const char kStdinName[] = "stdin";

// The callbacks and the signal handler carry no pointer to an object, so the running host is kept
// here; only one can run at a time.
std::atomic<RecognitionHost *> gHost{nullptr};
// Set by the signal handler, which may run on any thread: a lock-free
// atomic, so that both sides may touch it.
std::atomic<int> gInterrupted{0};
// The signal handler must not wait for a lock that the interrupted thread may hold.
static_assert(std::atomic<int>::is_always_lock_free);
int gWakeWrite = -1;
// While the feeder checks a file with GetInputFileLength, the engine's
// messages about it arrive on the feeder's thread and are kept here.
thread_local std::string *tProbeErrors = nullptr;

// Milliseconds of the steady clock, which changes to the system time do not move; only differences
// between two calls have a meaning.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Error(const std::string &text) { Console::Message("error: " + text); }

// The names of a list file, read as the engine reads them: one per line,
// without the blanks and control characters around it; empty lines are
// skipped.
bool ReadList(const std::string &path, std::vector<std::string> *names, std::string *problem) {
  std::ifstream list(path);
  if (!list) {
    *problem = "cannot open list file " + path + ": " + std::strerror(errno);
    return false;
  }
  // The cast matters where char is signed: the bytes of a UTF-8 name above 127 would be negative
  // and be stripped as blanks.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  for (std::string line; std::getline(list, line);) {
    const auto first = std::find_if_not(line.begin(), line.end(), blank);
    const auto last = std::find_if_not(line.rbegin(), line.rend(), blank).base();
    // On a line of blanks only, first is the end and last the beginning, so nothing is added. The
    // names stored are therefore never empty, which FeedList relies on.
    if (first < last) names->emplace_back(first, last);
  }
  // getline ends the loop at the end of the file and on a read error alike; bad() tells the two
  // apart.
  if (list.bad()) {
    *problem = "cannot read list file " + path;
    return false;
  }
  return true;
}

bool IsList(const std::string &input) { return input.size() > 1 && input[0] == '@'; }

}  // namespace

RecognitionHost::RecognitionHost(RecogniseOptions options) : options_(std::move(options)) {
  // From here on --list is just another "@" input. Check has made sure that no operands are given
  // beside it.
  if (!options_.list.empty()) options_.inputs = {"@" + options_.list};
}

RecognitionHost::~RecognitionHost() {
  // Destroying a joinable std::thread would terminate the program. After Teardown the feeder is
  // already joined and this does nothing.
  if (feeder_.joinable()) feeder_.detach();
  gHost.store(nullptr);
}

// ---------------------------------------------------------------------------
// Callbacks, on the engine's threads (errors also on the caller's)

void RecognitionHost::OnResult(ResultRecord *record) {
  RecognitionHost *host = gHost.load();
  if (host == nullptr || record == nullptr) return;
  host->Activity();
  // Null until Run has built the printer and again once Teardown has withdrawn it; results
  // arriving outside that span are dropped.
  ResultPrinter *printer = host->printer_.load();
  if (printer == nullptr) return;
  std::vector<NBestList::Sentence> nbest;
  // Comes before printing, because rescoring and posteriors work on the record that the printer is
  // then given.
  if (record->wordGraph != nullptr) nbest = host->HandleWordGraph(*record);
  printer->OnResult(*record, nbest);
  if (host->options_.adapt) AdaptCommand::OnResult(*record, host->options_);
  // The flag for a repeated result can be combined with the type, so it is masked out before the
  // comparison.
  if ((record->type & ~ZENTO_RESULT_SAME_AS_PREVIOUS) == ZENTO_RESULT_END_OF_INPUT &&
      host->progress_ != nullptr) {
    host->progress_->End();
  }
  // exchange lets only the first failure wake the main thread, which then aborts the run.
  if (printer->Failed() && !host->outputFailed_.exchange(true)) host->Wake();
}

// Applies the word graph options to a result. Rescoring and posteriors also run on partial
// results; the list of best sentences and the graph file are made only for the others.
std::vector<NBestList::Sentence> RecognitionHost::HandleWordGraph(ResultRecord &record) {
  if (options_.rescore) WordGraphRescore(&record);
  if (options_.confidence) WordGraphComputePosteriors(&record, false);
  const uint16_t type = record.type & ~ZENTO_RESULT_SAME_AS_PREVIOUS;
  if (type == ZENTO_RESULT_PARTIAL) return {};
  std::vector<NBestList::Sentence> nbest = NBestList::Get(record, options_.nbest);
  if (options_.wordGraphs.empty()) return nbest;
  const std::string name = ResultFormatter::BaseName(record.name);
  // Counting starts at 1, as in "talk.1.wgr". The count belongs to the base name, so two inputs
  // from different folders that share a name continue one series instead of overwriting each
  // other's files.
  const int n = ++graphCounts_[name];
  const std::string path = options_.wordGraphs + "/" + name + "." + std::to_string(n) + ".wgr";
  WordGraphWrite(record.wordGraph, path.c_str());
  return nbest;
}

// Sorts an engine message into one of three cases: kept as the answer to a probe, dropped because
// the run is being stopped, or reported and counted. A counted error ends the feeding and, after
// the settling time, the run.
void RecognitionHost::OnError(const char *message) {
  const std::string text = message != nullptr ? message : "(no message)";
  if (tProbeErrors != nullptr) {
    *tProbeErrors += (tProbeErrors->empty() ? "" : "; ") + text;
    return;
  }
  RecognitionHost *host = gHost.load();
  if (host != nullptr && host->quiet_.load()) return;
  Error(text);
  if (host == nullptr) return;
  // The count and the time are stored before the wake-up, so that Watch finds both when it looks.
  host->errors_.fetch_add(1);
  host->Activity();
  host->Wake();
}

void RecognitionHost::OnWarning(int32_t, const char *text) {
  RecognitionHost *host = gHost.load();
  if (host == nullptr || !host->options_.quiet) {
    Console::Message(std::string("warning: ") + (text != nullptr ? text : "(no message)"));
  }
  // Even a warning that is not shown proves that the pipeline still works and extends the settling
  // time.
  if (host != nullptr) host->Activity();
}

void RecognitionHost::OnStatus(uint32_t, uint32_t) {
  // The arguments are not needed: Watch asks GetStatus itself after each wake-up.
  if (RecognitionHost *host = gHost.load()) host->Wake();
}

void RecognitionHost::OnProgress(int32_t frame, float, float, int32_t) {
  RecognitionHost *host = gHost.load();
  if (host == nullptr) return;
  host->Activity();
  if (host->progress_ != nullptr) host->progress_->Update(frame);
}

void RecognitionHost::OnInterrupt(int) {
  // A second Ctrl-C while the first is being handled leaves at once.
  if (gInterrupted.exchange(1) != 0) _exit(130);
  // write may change errno under the code that the signal interrupted, so it is put back.
  const int saved = errno;
  const ssize_t written = write(gWakeWrite, "i", 1);
  (void)written;
  errno = saved;
}

void RecognitionHost::Activity() { lastActivity_.store(Now()); }

// Callable from any thread. The pipe does not block, so an engine thread is never held up here.
void RecognitionHost::Wake() {
  const ssize_t written = write(wake_[1], "w", 1);
  (void)written;  // a full pipe wakes the main thread as well
}

// ---------------------------------------------------------------------------
// The run

bool RecognitionHost::CheckUnits() {
  SetInfo *header = nullptr;
  GetSetInfo(&header);
  const struct {
    const char *option;
    int32_t unit;
    int32_t count;
    const char *kind;
  } checks[] = {
      {"--labeler-unit", options_.labelerUnit, header != nullptr ? header->labelerUnits : 0,
       "labeler"},
      {"--decoder-unit", options_.decoderUnit, header != nullptr ? header->decoderUnits : 0,
       "decoder"},
  };
  for (const auto &c : checks) {
    // Units count from 0: of two units, 0 and 1 pass and 2 is refused. An option not given is -1
    // and passes even when the header is missing and the count is 0.
    if (c.unit >= c.count) {
      Console::Message(std::string(c.option) + " " + std::to_string(c.unit) + ": the set has " +
                       std::to_string(c.count) + " " + c.kind + " unit" +
                       (c.count == 1 ? "" : "s"));
      return false;
    }
  }
  return true;
}

void RecognitionHost::ApplyUnitOptions() {
  // Control messages, taken before the first frame arrives.
  if (options_.labelerUnit > 0) ChangeLabelerUnit(options_.labelerUnit, false);
  // With no unit chosen, -1 becomes 0, and the settings below go to the unit in use from the
  // start. Unit 0 itself needs no change message.
  const int32_t unit = std::max(options_.decoderUnit, 0);
  if (options_.decoderUnit > 0) ChangeDecoderUnit(unit, false);
  if (options_.silenceBreak >= 0) {
    SetDecoderUnitSilenceFrameThreshold(unit, options_.silenceBreak, false);
  }
  if (options_.bandwidth >= 0) SetDecoderUnitTreePruningBandwidth(unit, options_.bandwidth, false);
  if (options_.speedControl) AutomaticSpeedControl(unit, true, false);
  if (options_.adapt) AdaptCommand::Begin(options_);
  if (!options_.wordGraphs.empty() || options_.rescore || options_.confidence ||
      options_.nbest > 0) {
    WordGraphs(unit, true, false);
    WordPair *words = nullptr;
    int32_t count = 0;
    DecoderUnitInfo *record = nullptr;
    GetDecoderUnitInfo(unit, &words, &count, &record);
    // A set that keeps a single hypothesis is no error; the run goes on without graphs, and only
    // the warning tells the user.
    if (record != nullptr && record->finalHypotheses <= 1 && !options_.quiet) {
      Console::Message("warning: decoder unit " + std::to_string(unit) +
                       " keeps one final hypothesis and builds no word graphs: --word-graphs, "
                       "--rescore, --confidence and --nbest change nothing");
    }
  }
}

int RecognitionHost::Run() {
  // Both ends must not block: Wake could otherwise hang on a full pipe, and the loop that empties
  // it in Watch would not end.
  if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
    Error(std::string("cannot create a pipe: ") + std::strerror(errno));
    return 1;
  }
  // The descriptor and gHost are set before the signal handler and the engine can use them; this
  // way errors during Initialize are counted as well.
  gWakeWrite = wake_[1];
  gHost.store(this);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  // A closed standard output is a failed write, not a signal.
  signal(SIGPIPE, SIG_IGN);

  ClientCallbacks callbacks{};
  callbacks.ResultCallback = OnResult;
  callbacks.ErrorCallback = OnError;
  callbacks.WarningCallback = OnWarning;
  callbacks.StatusCallback = OnStatus;
  callbacks.ProgressCallback = OnProgress;
  RunSettings settings{};
  settings.processorCount = options_.processors;
  settings.progressPeriod = kProgressPeriod;
  settings.resultPeriod = options_.resultPeriod;
  settings.resultMinimumFrames = options_.minimumFrames;
  settings.resultMinimumWords = options_.minimumWords;
  const bool host = options_.HostSource();
  const int16_t source = host ? ZENTO_SOURCE_HOST_DATA : ZENTO_SOURCE_FILES;
  finishedMask_ = ZENTO_STATUS_PARAMETERIZER_FINISHED | ZENTO_STATUS_LABELER_FINISHED |
                  ZENTO_STATUS_DECODER_FINISHED | ZENTO_STATUS_RESULT_FINISHED;
  // With host data there is no file source to wait for; including its bit would keep Watch from
  // ever seeing the run as finished.
  if (!host) finishedMask_ |= ZENTO_STATUS_SOURCE_FILE_FINISHED;

  if (!options_.addWords.empty()) {
    std::string problem;
    // Read before the engine is initialised, so an unreadable word file ends the run early with
    // nothing to shut down.
    if (!runTimeWords_.Read(options_.addWords, &problem)) {
      Console::Message("error: --add-words: " + problem);
      return 1;
    }
  }
  Initialize(options_.set.c_str(), source, &callbacks, &settings, false, false);
  // Initialize reports failure through OnError, so the error count is its result.
  if (errors_.load() > 0 || gInterrupted.load() != 0) {
    DeInitialize();
    return gInterrupted.load() != 0 ? 130 : 1;
  }
  if (!CheckUnits()) {
    DeInitialize();
    return 2;
  }
  SetInfo *header = nullptr;
  GetSetInfo(&header);
  std::vector<ResultPrinter::Vocabulary> vocabularies;
  for (int32_t unit = 0; header != nullptr && unit < header->decoderUnits; unit++) {
    WordPair *words = nullptr;
    int32_t count = 0;
    DecoderUnitInfo *record = nullptr;
    GetDecoderUnitInfo(unit, &words, &count, &record);
    // Every decoder unit gets an entry, even one without words, so that the index equals the unit
    // number used further down.
    vocabularies.push_back({words, words != nullptr ? count : 0});
  }

  Start();
  if ((GetStatus() & ZENTO_STATUS_STARTED) == 0) {
    // A failed start may leave threads running that no stop reaches (the
    // engine is not running) and that must not run when it is destroyed.
    Console::FlushAndExit(gInterrupted.load() != 0 ? 130 : 1);
  }
  secondsPerFrame_ = GetTimeFrameRatio();
  frequency_ = GetFrequency();
  ApplyUnitOptions();
  if (!runTimeWords_.Words().empty()) {
    // The words join the unit before its first input; a refused list
    // (reported as an error) ends the run.
    const int32_t unit = std::max(options_.decoderUnit, 0);
    runTimeWords_.Add(unit);
    if (errors_.load() > 0) {
      quiet_.store(true);
      Stop(false);
      WaitForCompletion();
      DeInitialize();
      return 1;
    }
    if (unit < static_cast<int32_t>(vocabularies.size())) {
      ResultPrinter::Vocabulary &v = vocabularies[unit];
      // The printer's word table has to grow by the same words as the unit, and before the
      // vocabularies are moved into the printer below.
      v.words = runTimeWords_.Extend(v.words, v.count);
      v.count += static_cast<int32_t>(runTimeWords_.Words().size());
    }
  }
  const bool toTerminal = options_.output.empty() && options_.outputDir.empty() && isatty(1);
  const bool partialInPlace =
      options_.partial && toTerminal && options_.format == RecogniseOptions::Format::Text;
  // Partial results shown in place and the progress bar would both redraw the terminal, so the bar
  // gives way.
  if (!options_.quiet && isatty(2) && !partialInPlace) {
    progress_ = std::make_unique<ProgressBar>(secondsPerFrame_);
  }
  printerOwner_ = std::make_unique<ResultPrinter>(std::move(vocabularies), secondsPerFrame_,
                                                  options_, partialInPlace);
  if (!printerOwner_->Open()) {
    quiet_.store(true);
    Stop(false);
    WaitForCompletion();
    DeInitialize();
    return 1;
  }
  // Published before the feeder starts, because the feeding methods use printer_ without testing
  // it for null.
  printer_.store(printerOwner_.get());
  Activity();
  feeder_ = std::thread([this] { Feed(); });
  return Watch();
}

// Tests the state first and sleeps afterwards. A wake-up between the two is not lost: its byte
// stays in the pipe and poll returns at once. An interrupt is tested before a failed output, and
// both before normal completion.
int RecognitionHost::Watch() {
  for (;;) {
    if (gInterrupted.load() != 0) return Abort(130);
    if (outputFailed_.load()) return Abort(1);
    if ((GetStatus() & finishedMask_) == finishedMask_) {
      // A refused input lets the others finish but still makes the exit code 1.
      return Teardown(errors_.load() > 0 || refused_.load() > 0 ? 1 : 0,
                      std::chrono::milliseconds(2000));
    }
    // Without an error there is no time limit, and only the pipe ends the wait.
    int timeout = -1;
    if (errors_.load() > 0) {
      // When no input has reached the engine there are no results to wait for. Otherwise those
      // under way may still arrive: with the last activity 200 ms ago, poll waits another 300 ms,
      // and any new activity prolongs this.
      if (!fedAny_.load()) return Abort(1);
      const int64_t quietFor = Now() - lastActivity_.load();
      if (quietFor >= kSettleMilliseconds) return Abort(1);
      timeout = static_cast<int>(kSettleMilliseconds - quietFor);
    }
    pollfd wake{wake_[0], POLLIN, 0};
    if (poll(&wake, 1, timeout) > 0) {
      char drain[64];
      // Empties the pipe, so many wake-ups lead to one new look at the state.
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
  }
}

void RecognitionHost::Leave(int code) {
  // A run that cannot finish its outputs leaves no file behind.
  printerOwner_->Discard();
  Console::FlushAndExit(code);
}

int RecognitionHost::Abort(int code) {
  bool canStop;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The phase is read and abort_ set under one lock, and Feed makes its own choice under the
    // same lock. So either Feed sees abort_ and leaves out its graceful stop, or this method sees
    // that the stop has been asked for and does not send a second one.
    canStop = phase_ == Phase::Feeding;
    abort_ = true;
  }
  // Once the graceful stop has been asked for, the engine takes no other.
  if (!canStop) Leave(code);
  // Set before the stop, so that errors the stop itself causes are neither shown nor counted.
  quiet_.store(true);
  Stop(false);
  return Teardown(code, std::chrono::milliseconds(200));
}

// Shuts down in a fixed order: the feeder ends, the engine stops and completes, the printer
// finishes its outputs, and only then is the engine closed, since the printer holds word tables
// obtained from it.
int RecognitionHost::Teardown(int code, std::chrono::milliseconds feederLimit) {
  // The feeder may be stuck waiting for buffer room that no module will
  // free any more.
  if (!WaitForFeeder(feederLimit)) Leave(code);
  feeder_.join();
  // The feeder may have ended without asking for a stop, for instance after an error.
  if ((GetStatus() & ZENTO_STATUS_STOPPED) == 0) {
    quiet_.store(true);
    Stop(false);
  }
  WaitForCompletion();
  printer_.store(nullptr);
  // An interrupt or a failed output makes the results incomplete; counted errors alone do not.
  const bool complete = gInterrupted.load() == 0 && !outputFailed_.load();
  // Failing to finish the outputs turns success into 1 but leaves an earlier code, such as 130, as
  // it is.
  if (!printerOwner_->Finish(complete) && code == 0) code = 1;
  DeInitialize();
  Console::Flush();
  return code;
}

bool RecognitionHost::WaitForFeeder(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(lock_);
  // The condition is also tested before waiting, so a feeder that is already done is noticed;
  // false means that the limit has passed.
  return feederChanged_.wait_for(hold, limit, [this] { return feederDone_; });
}

// ---------------------------------------------------------------------------
// The feeder thread

bool RecognitionHost::FeedingEnds() {
  std::lock_guard<std::mutex> hold(lock_);
  // Refused inputs are not asked about here, so one bad file does not end the feeding.
  return abort_ || errors_.load() > 0;
}

// Body of the feeder thread: feeds everything, asks for the graceful stop if nothing has gone
// wrong, and reports that it is done.
void RecognitionHost::Feed() {
  const bool fed = options_.HostSource() ? FeedHost() : FeedFiles();
  bool stop;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop = fed && !abort_ && errors_.load() == 0;
    if (stop) phase_ = Phase::Stopping;
  }
  if (stop) {
    // Called without the lock, so that Abort can read the phase meanwhile. Stopping and Draining
    // both tell Abort that the stop has been asked for.
    Stop(true);
    std::lock_guard<std::mutex> hold(lock_);
    phase_ = Phase::Draining;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Changed under the lock, so the change cannot fall between the test and the sleep in
    // WaitForFeeder.
    feederDone_ = true;
  }
  feederChanged_.notify_all();
  Wake();
}

// For a fault of a single input: it is reported and affects the exit code, but the next input
// still gets its turn. OnToolError is for faults that end the run.
void RecognitionHost::Refuse(const std::string &text) {
  Error(text);
  refused_.fetch_add(1);
}

bool RecognitionHost::Probe(const std::string &path, bool *empty, int32_t *frames) {
  *empty = false;
  *frames = 0;
  std::string engineSays;
  // While this is set, OnError collects the engine's messages instead of counting them; a bad file
  // would otherwise end the whole run. It is cleared right after the call.
  tProbeErrors = &engineSays;
  const bool measured = GetInputFileLength(path.c_str(), frames);
  tProbeErrors = nullptr;
  if (!engineSays.empty()) {
    Refuse(engineSays);
    return false;
  }
  // The engine does not check that the data lie within the file.
  WaveInput wave;
  std::string problem;
  if (!wave.Open(path, &problem, true)) {
    Refuse(problem);
    return false;
  }
  *empty = wave.Remaining() == 0;
  if (!measured) *frames = 0;
  return true;
}

// Checks one file and queues it. A false result needs no handling in FeedFiles, which goes on to
// the next input and asks FeedingEnds itself.
bool RecognitionHost::FeedFile(const std::string &path, ResultPrinter::Input kind) {
  bool empty = false;
  int32_t frames = 0;
  if (!Probe(path, &empty, &frames)) return false;
  if (FeedingEnds()) return false;
  ResultPrinter *printer = printer_.load();
  if (empty) {
    // An empty file is not given to the engine; the printer alone hears of it, in its place among
    // the inputs.
    printer->Expect(path, ResultPrinter::Input::Empty);
    return true;
  }
  // The printer and the progress bar learn of the file before the engine does, because results may
  // come from another thread as soon as it is added.
  printer->Expect(path, kind);
  if (progress_ != nullptr) progress_->Expect(path, frames + 1);
  fedAny_.store(true);
  AddFile(path.c_str(), 0, 0);
  return true;
}

bool RecognitionHost::FeedList(const std::string &list) {
  std::vector<std::string> names;
  std::string problem;
  if (!ReadList(list, &names, &problem)) {
    Refuse(problem);
    // An unreadable list counts as one refused input; true lets the inputs after it go on.
    return true;
  }
  std::vector<bool> empty(names.size(), false);
  std::vector<int32_t> frames(names.size(), 0);
  bool allPass = true;
  for (size_t i = 0; i < names.size(); i++) {
    bool isEmpty = false;
    int32_t length = 0;
    if (!Probe(names[i], &isEmpty, &length)) {
      allPass = false;
      // An empty name marks a refused entry, and the loop below skips it.
      names[i].clear();
    }
    empty[i] = isEmpty;
    frames[i] = length;
    // The engine gets the list file itself only when every entry is usable. If the second of three
    // is refused or empty, the first and third are added one by one instead.
    if (isEmpty) allPass = false;
  }
  if (FeedingEnds()) return false;
  ResultPrinter *printer = printer_.load();
  for (size_t i = 0; i < names.size(); i++) {
    if (names[i].empty()) continue;
    if (empty[i]) {
      printer->Expect(names[i], ResultPrinter::Input::Empty);
      continue;
    }
    printer->Expect(names[i], ResultPrinter::Input::Recognised);
    if (progress_ != nullptr) progress_->Expect(names[i], frames[i] + 1);
    if (!allPass) {
      fedAny_.store(true);
      AddFile(names[i].c_str(), 0, 0);
    }
  }
  if (allPass && !names.empty()) {
    fedAny_.store(true);
    // By now every entry has been announced to the printer, in the order of the list. A list
    // without names adds nothing.
    AddListFile(list.c_str());
  }
  return true;
}

bool RecognitionHost::FeedFiles() {
  if (!options_.warmUp.empty()) {
    FeedFile(options_.warmUp, ResultPrinter::Input::WarmUp);
  }
  for (const std::string &input : options_.inputs) {
    if (FeedingEnds()) return false;
    if (IsList(input)) {
      if (!FeedList(input.substr(1))) return false;
    } else {
      FeedFile(input, ResultPrinter::Input::Recognised);
    }
  }
  return !FeedingEnds();
}

// Feeds samples instead of file names. In the methods below false means that feeding must end,
// while a refused input returns true. Names inside a list are opened as they stand, so a list
// cannot include another one.
bool RecognitionHost::FeedHost() {
  if (!options_.warmUp.empty() && !FeedWave(options_.warmUp, ResultPrinter::Input::WarmUp)) {
    return false;
  }
  for (const std::string &input : options_.inputs) {
    if (FeedingEnds()) return false;
    if (IsList(input)) {
      std::vector<std::string> names;
      std::string problem;
      if (!ReadList(input.substr(1), &names, &problem)) {
        Refuse(problem);
        continue;
      }
      for (const std::string &name : names) {
        if (!FeedWave(name, ResultPrinter::Input::Recognised)) return false;
      }
    } else if (!FeedWave(input, ResultPrinter::Input::Recognised)) {
      return false;
    }
  }
  return true;
}

bool RecognitionHost::FeedWave(const std::string &path, ResultPrinter::Input kind) {
  WaveInput wave;
  std::string problem;
  const bool isStdin = path == "-";
  const std::string name = isStdin ? kStdinName : path;
  const bool opened = isStdin ? wave.OpenStream(stdin, name, options_.raw,
                                                static_cast<uint32_t>(frequency_), &problem)
                              : wave.Open(path, &problem);
  if (!opened) {
    Refuse(problem);
    return true;
  }
  // Samples are passed on as they are, without conversion, so the rate has to match the set's.
  if (wave.Frequency() != static_cast<uint32_t>(frequency_)) {
    Refuse(name + ": sampled at " + std::to_string(wave.Frequency()) + " Hz; the set takes " +
           std::to_string(frequency_) + " Hz");
    return true;
  }
  if (FeedingEnds()) return false;
  printer_.load()->Expect(name, kind);
  if (progress_ != nullptr) {
    // Samples divided by samples per frame: at 16000 Hz and 0.01 seconds per frame, 160000 samples
    // make 1000 frames. Standard input reports 0, an unknown length.
    const double frames = isStdin ? 0.0 : wave.Remaining() / (frequency_ * secondsPerFrame_);
    progress_->Expect(name, static_cast<int64_t>(frames));
  }
  return FeedBlocks(wave, name);
}

bool RecognitionHost::FeedBlocks(WaveInput &wave, const std::string &name) {
  std::string problem;
  // Every input is one utterance: its last block (an empty one for an
  // input without samples) carries the flag.
  bool first = true;
  while (first || wave.Remaining() > 0) {
    first = false;
    if (FeedingEnds()) return false;
    fedAny_.store(true);
    // May wait until the engine has room. Each block lent here is given back by exactly one
    // AddData, with false when it holds nothing to use.
    SoundBlock *block = GetEmptyDataPointer();
    if (block == nullptr) return false;
    if (block->capacity <= 0) {
      AddData(false);
      OnToolError("the engine lends sample blocks without room");
      return false;
    }
    // With room for 8000 samples, an input of 20000 goes out as 8000, 8000 and 4000, and the third
    // block carries the flag.
    const uint32_t count = std::min(wave.Remaining(), static_cast<uint32_t>(block->capacity));
    uint32_t got = 0;
    if (!wave.Read(block->samples, count, &got, &problem)) {
      AddData(false);
      OnToolError(problem);
      return false;
    }
    block->count = static_cast<int32_t>(got);
    // Asked after the read, when Remaining no longer includes this block.
    block->last = wave.Remaining() == 0;
    block->tag1 = 0;
    block->tag2 = 0;
    // A name too long for the field is cut, and the field still ends in a null character.
    std::snprintf(block->name, sizeof block->name, "%s", name.c_str());
    block->end = false;
    AddData(true);
  }
  return true;
}

// Counts a failure on the tool's side like an engine error, so FeedingEnds turns true and Watch
// aborts after the settling time.
void RecognitionHost::OnToolError(const std::string &text) {
  Error(text);
  errors_.fetch_add(1);
  Activity();
  Wake();
}

}  // namespace zento
