// The progress bar of a long recognition on standard error (a terminal):
// the input, its position, the real-time factor so far and the time left,
// from the inputs' lengths and the decoder's progress reports.
//
// Expect runs on the feeder thread, Update and End on the engine's
// threads; one lock guards the state. At most ten redraws a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace zento {

class ProgressBar {
 public:
  explicit ProgressBar(double secondsPerFrame);

  // The next input handed to the engine and its length in frames (0:
  // unknown, as for standard input).
  void Expect(const std::string &name, int64_t frames);
  // The decoder's frame in the current input.
  void Update(int32_t frame);
  // The current input has ended.
  void End();

  // The bar's text for an input at a position (for tests and drawing).
  static std::string Text(const std::string &name, double position, double length, double factor,
                          double left);

 private:
  struct Input {
    std::string name;
    int64_t frames;
  };
  void Draw(int32_t frame, bool force);

  double secondsPerFrame_;
  std::mutex lock_;
  std::deque<Input> inputs_;
  std::chrono::steady_clock::time_point started_;
  bool running_ = false;
  double doneSeconds_ = 0;  // audio of the inputs that have ended
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace zento
