// The tool's two output streams, shared by the host's thread and the
// engine's callback threads: every line is written whole under one lock, so
// lines of results, partial results, errors and warnings never interleave.
//
// Standard output is flushed after every line, so that results reach a
// pipe as they are made and a failed write (a closed pipe, a full disk) is
// seen at once: it is reported once, as one line on standard error, and
// nothing more is written to standard output.
//
// On a terminal, standard error may carry a status line (the progress bar)
// and standard output a line that is rewritten in place (the partial
// result); both are cleared before other lines are written.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace zento {

class Console {
 public:
  // A line of results on standard output (a newline is added); false when
  // standard output cannot be written (now or before).
  static bool Out(const std::string &line);
  // Text on standard output without a newline, replacing the line shown
  // by the previous call (for a terminal).
  static bool OutInPlace(const std::string &text);
  // A line on standard error (a newline is added).
  static void Err(const std::string &line);
  // "zento: " + text on standard error.
  static void Message(const std::string &text);
  // The status line on standard error (empty: none).
  static void Status(const std::string &text);
  // Whether writing to standard output has failed.
  static bool OutFailed();
  // Flushes both streams and ends the process at once with code, while the
  // lock is held so that no line is cut; for leaving with engine threads
  // still running.
  [[noreturn]] static void FlushAndExit(int code);
  static void Flush();

 private:
  static std::mutex &Lock();
  static bool WriteOut(const std::string &text);
  static void ClearStatus();
  static void ShowStatus();
};

}  // namespace zento
