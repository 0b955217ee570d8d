/*
 * Serialises writes to the two standard streams under one lock. The public methods take the lock,
 * remove the status line, write, and draw the status again where it should stay; the private
 * helpers expect the lock to be held already and must not take it, as it is not recursive.
 */
#include "Console.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zento {

namespace {

const char kClearLine[] = "\r\033[K";

// Guarded by the lock.
bool gOutFailed = false;
bool gInPlaceShown = false;
std::string gStatus;

}  // namespace

std::mutex &Console::Lock() {
  static std::mutex lock;
  return lock;
}

bool Console::WriteOut(const std::string &text) {
  if (gOutFailed) return false;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    gOutFailed = true;
    // The reason is saved first, because the stdio calls in ClearStatus may change errno.
    const std::string reason = errno != 0 ? std::strerror(errno) : "write error";
    ClearStatus();
    std::fprintf(stderr, "zento: error: cannot write to standard output: %s\n", reason.c_str());
    std::fflush(stderr);
    return false;
  }
  return true;
}

void Console::ClearStatus() {
  // Erases the line on screen but keeps gStatus, so that ShowStatus can draw it again.
  if (!gStatus.empty()) std::fputs(kClearLine, stderr);
}

void Console::ShowStatus() {
  if (!gStatus.empty()) {
    std::fputs(gStatus.c_str(), stderr);
    std::fflush(stderr);
  }
}

bool Console::Out(const std::string &line) {
  std::lock_guard<std::mutex> hold(Lock());
  ClearStatus();
  // A partial result still on the line is erased by the same write that brings the full line.
  std::string text = gInPlaceShown ? kClearLine + line : line;
  gInPlaceShown = false;
  const bool written = WriteOut(text + "\n");
  ShowStatus();
  return written;
}

bool Console::OutInPlace(const std::string &text) {
  std::lock_guard<std::mutex> hold(Lock());
  gInPlaceShown = true;
  return WriteOut(kClearLine + text);
}

void Console::Err(const std::string &line) {
  std::lock_guard<std::mutex> hold(Lock());
  ClearStatus();
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  ShowStatus();
}

void Console::Message(const std::string &text) { Err("zento: " + text); }

void Console::Status(const std::string &text) {
  std::lock_guard<std::mutex> hold(Lock());
  ClearStatus();
  gStatus = text;
  ShowStatus();
  std::fflush(stderr);
}

bool Console::OutFailed() {
  std::lock_guard<std::mutex> hold(Lock());
  return gOutFailed;
}

void Console::Flush() {
  std::lock_guard<std::mutex> hold(Lock());
  ClearStatus();
  gStatus.clear();
  if (gInPlaceShown) std::fputc('\n', stdout);
  gInPlaceShown = false;
  std::fflush(stdout);
  std::fflush(stderr);
}

void Console::FlushAndExit(int code) {
  // Never released, so no other thread can write through Console between the flush and the exit.
  // _exit skips static destructors, which running engine threads might still depend on.
  Lock().lock();
  ClearStatus();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

}  // namespace zento
