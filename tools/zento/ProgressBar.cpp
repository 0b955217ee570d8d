/*
 * Turns frame positions into one status line for the console. Inputs queue up in the order they
 * are announced, and the front one is the input being decoded until End removes it. The time left
 * is projected from the speed over the whole run so far, not over the current input alone. Draw
 * reads the shared state without locking, so its caller must hold lock_.
 */
#include "ProgressBar.h"

#include <algorithm>
#include <cstdio>

#include "Console.h"

namespace zento {

namespace {

constexpr int kWidth = 20;

std::string Clock(double seconds) {
  // Rounds to whole seconds: 59.6 becomes 60 and prints as "1:00". Minutes are not split into
  // hours, so 3600 prints as "60:00".
  const long total = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

}  // namespace

ProgressBar::ProgressBar(double secondsPerFrame) : secondsPerFrame_(secondsPerFrame) {}

std::string ProgressBar::Text(const std::string &name, double position, double length,
                              double factor, double left) {
  std::string bar = "[";
  const double share = length > 0 ? std::clamp(position / length, 0.0, 1.0) : 0.0;
  // Rounds down, so the last mark appears only when the share reaches 1.
  const int filled = static_cast<int>(share * kWidth);
  bar += std::string(filled, '#') + std::string(kWidth - filled, '.') + "] ";
  const size_t slash = name.rfind('/');
  bar += slash == std::string::npos ? name : name.substr(slash + 1);
  bar += " " + Clock(position);
  if (length > 0) bar += "/" + Clock(length);
  char tail[64];
  std::snprintf(tail, sizeof tail, "  %.2gx real time", factor);
  bar += tail;
  if (left >= 0) bar += ", " + Clock(left) + " left";
  return bar;
}

void ProgressBar::Expect(const std::string &name, int64_t frames) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!running_) {
    running_ = true;
    started_ = std::chrono::steady_clock::now();
  }
  inputs_.push_back({name, frames});
}

void ProgressBar::Update(int32_t frame) {
  std::lock_guard<std::mutex> hold(lock_);
  Draw(frame, false);
}

void ProgressBar::End() {
  std::lock_guard<std::mutex> hold(lock_);
  if (inputs_.empty()) return;
  // Counts the announced length, not the last position; an input of unknown length (0 frames) adds
  // nothing.
  doneSeconds_ += inputs_.front().frames * secondsPerFrame_;
  inputs_.pop_front();
  if (inputs_.empty()) Console::Status("");
}

void ProgressBar::Draw(int32_t frame, bool force) {
  if (inputs_.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  const Input &input = inputs_.front();
  const double position = frame * secondsPerFrame_;
  const double elapsed = std::chrono::duration<double>(now - started_).count();
  const double audio = doneSeconds_ + position;
  // 30 seconds spent on 60 seconds of audio give 0.5, so 120 seconds still to come are shown as
  // 1:00 left.
  const double factor = audio > 0 ? elapsed / audio : 0.0;
  double left = 0;
  bool known = true;
  for (const Input &i : inputs_) {
    // One input of unknown length makes the total unknown; -1 then tells Text to leave the time
    // out.
    if (i.frames <= 0) known = false;
    left += i.frames * secondsPerFrame_;
  }
  left = known ? std::max(0.0, (left - position) * factor) : -1;
  Console::Status(Text(input.name, position, input.frames * secondsPerFrame_, factor, left));
}

}  // namespace zento
