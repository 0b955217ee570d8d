#include "Console.h"

#include <unistd.h>

namespace zento {

std::mutex &Console::Lock() {
  static std::mutex lock;
  return lock;
}

void Console::Out(const std::string &line) {
  std::lock_guard<std::mutex> hold(Lock());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

void Console::Err(const std::string &line) {
  std::lock_guard<std::mutex> hold(Lock());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

void Console::Message(const std::string &text) { Err("zento: " + text); }

void Console::Flush() {
  std::lock_guard<std::mutex> hold(Lock());
  std::fflush(stdout);
  std::fflush(stderr);
}

void Console::FlushAndExit(int code) {
  Lock().lock();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

}  // namespace zento
