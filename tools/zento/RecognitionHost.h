// "zento recognise": a host of the engine that uses nothing but the public
// interface.
//
// The main thread initialises and starts the engine, then only watches: a
// feeder thread hands the input over (AddFile or AddListFile with the file
// source; with host-supplied audio it reads the wave files and fills the
// engine's sample blocks) and then asks for the graceful stop, while the
// callbacks print results, errors and warnings on the engine's threads.
// The run ends when every module thread of the pipeline has finished.
//
// Ctrl-C sets a flag (and wakes the main thread through a pipe); the main
// thread then ends the run at once with the engine's immediate stop. An
// error ends the run as well: the engine's modules pass nothing on after
// one of them fails, so once the results of the input that was already in
// the pipeline have come out (no result and no progress for half a second),
// the run is stopped the same way. The engine refuses a second stop, so
// once the graceful stop has been asked for the tool leaves the process
// instead, with the engine's threads still running. A feeder that is stuck
// in the engine after the immediate stop (waiting for buffer room that
// nobody frees any more) is left behind the same way.
//
// Exit codes: 0 done, 1 an error was reported (or input was refused), 130
// interrupted.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RecogniseOptions.h"
#include "ResultPrinter.h"
#include "zento.h"

namespace zento {

class RecognitionHost {
 public:
  explicit RecognitionHost(RecogniseOptions options);
  ~RecognitionHost();
  RecognitionHost(const RecognitionHost &) = delete;
  RecognitionHost &operator=(const RecognitionHost &) = delete;

  int Run();

 private:
  // Where the feeder thread is; the immediate stop is only possible while
  // it feeds (the engine is running and nobody else stops it).
  enum class Phase { Feeding, Stopping, Draining };

  static void OnResult(ResultRecord *record);
  static void OnError(const char *message);
  static void OnWarning(int32_t kind, const char *text);
  static void OnStatus(uint32_t status, uint32_t changed);
  static void OnProgress(int32_t frame, float quality1, float quality2, int32_t last);
  static void OnInterrupt(int signal);

  // Host-supplied audio: the wave files named directly or in the list.
  bool CollectHostWaves();
  bool CheckHostWaves(int32_t frequency);
  void Feed();
  bool FeedFiles();
  bool FeedHost();
  bool FeedingEnds();
  // A problem the tool finds itself: shown and counted like an error.
  void OnToolError(const std::string &text);
  void Activity();
  void Wake();
  // Watches the run until it has ended; returns the exit code.
  int Watch();
  int Abort(int code);
  int Teardown(int code, std::chrono::milliseconds feederLimit);
  bool WaitForFeeder(std::chrono::milliseconds limit);

  RecogniseOptions options_;
  std::vector<std::string> hostWaves_;
  uint32_t finishedMask_ = 0;
  int32_t frequency_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<ResultPrinter *> printer_{nullptr};
  std::unique_ptr<ResultPrinter> printerOwner_;
  std::atomic<int> errors_{0};
  // Errors met while the run is being stopped at once are its consequences
  // (a feeder call that finds the engine stopped) and are not shown.
  std::atomic<bool> quiet_{false};
  std::atomic<int64_t> lastActivity_{0};
  // Whether any input has been handed to the engine: without, an error
  // leaves nothing in the pipeline to wait for.
  std::atomic<bool> fedAny_{false};
  std::thread feeder_;
  std::mutex lock_;
  std::condition_variable feederChanged_;
  Phase phase_ = Phase::Feeding;
  bool abort_ = false;
  bool feederDone_ = false;
};

}  // namespace zento
