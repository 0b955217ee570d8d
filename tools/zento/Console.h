// The tool's two output streams, shared by the host's thread and the
// engine's callback threads: every line is written whole under one lock, so
// lines of results, partial results, errors and warnings never interleave.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace zento {

class Console {
 public:
  // A line of results on standard output (a newline is added).
  static void Out(const std::string &line);
  // A line on standard error (a newline is added).
  static void Err(const std::string &line);
  // "zento: " + text on standard error.
  static void Message(const std::string &text);
  // Flushes both streams and ends the process at once with code, while the
  // lock is held so that no line is cut; for leaving with engine threads
  // still running.
  [[noreturn]] static void FlushAndExit(int code);
  static void Flush();

 private:
  static std::mutex &Lock();
};

}  // namespace zento
