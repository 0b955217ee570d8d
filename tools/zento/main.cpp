// zento: recognise wave files and audio streams with a recognition set,
// show what a set holds, show the library's version. A host of the engine
// that uses only the public interface (zento.h). Its options are those of
// OptionTable, which also makes the --help text and the manual page.
//
// Exit codes: 0 done, 1 an input could not be recognised or an error was
// reported, 2 wrong usage, 130 interrupted (Ctrl-C).
#include <signal.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "AdaptCommand.h"
#include "Console.h"
#include "GraphCommand.h"
#include "ListenCommand.h"
#include "OptionTable.h"
#include "RecogniseOptions.h"
#include "RecognitionHost.h"
#include "RunTimeWords.h"
#include "SetLocator.h"
#include "SetReport.h"
#include "zento.h"

namespace {

using zento::Console;
using zento::RecogniseOptions;

int Usage(const std::string &problem) {
  Console::Message(problem);
  std::fputs("usage: zento COMMAND ... (zento --help tells more)\n", stderr);
  return 2;
}

int Version(const std::vector<std::string> &arguments) {
  if (!arguments.empty()) return Usage("version takes no arguments");
  uint64_t file = 0, second = 0, third = 0;
  GetVersion(&file, &second, &third);
  std::printf("zento %u.%u.%u.%u (%" PRIu64 ", %" PRIu64 ")\n",
              static_cast<unsigned>((file >> 48) & 0xFFFF),
              static_cast<unsigned>((file >> 32) & 0xFFFF),
              static_cast<unsigned>((file >> 16) & 0xFFFF), static_cast<unsigned>(file & 0xFFFF),
              second, third);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int Print(const std::string &text) {
  return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  // A closed standard output is a failed write, reported as one line.
  signal(SIGPIPE, SIG_IGN);
  if (argc < 2) return Usage("no command");
  const std::string command = argv[1];
  const std::vector<std::string> arguments(argv + 2, argv + argc);
  if (command == "-h" || command == "--help" || command == "help") {
    return Print(zento::OptionTable::Help());
  }
  // The manual page, made from the same table (tools/zento/zento.1).
  if (command == "--man") return Print(zento::OptionTable::ManPage());
  if (command == "version") return Version(arguments);
  if (command == "listen" || command == "record" || command == "play") {
    return zento::ListenCommand::Run(command, arguments);
  }
  RecogniseOptions::Command which;
  if (command == "recognise" || command == "recognize") {
    which = RecogniseOptions::Command::Recognise;
  } else if (command == "info") {
    which = RecogniseOptions::Command::Info;
  } else if (command == "words") {
    which = RecogniseOptions::Command::Words;
  } else if (command == "graph") {
    which = RecogniseOptions::Command::Graph;
  } else if (command == "adapt") {
    which = RecogniseOptions::Command::Adapt;
  } else if (command == "g2p") {
    which = RecogniseOptions::Command::G2p;
  } else {
    return Usage("unknown command " + command);
  }
  RecogniseOptions options;
  std::string problem;
  if (!options.Parse(which, arguments, &problem)) return Usage(problem);
  if (which == RecogniseOptions::Command::Graph) return zento::GraphCommand::Run(options);
  if (which == RecogniseOptions::Command::Adapt) return zento::AdaptCommand::Run(options);
  options.set = zento::SetLocator::Find(options.set, &problem);
  if (options.set.empty()) return Usage(problem);
  switch (which) {
    case RecogniseOptions::Command::Info:
      return zento::SetReport::Info(options);
    case RecogniseOptions::Command::Words:
      return zento::SetReport::Words(options);
    case RecogniseOptions::Command::G2p:
      return zento::RunTimeWords::G2p(options);
    case RecogniseOptions::Command::Recognise:
    case RecogniseOptions::Command::Graph:
    case RecogniseOptions::Command::Adapt:
      break;
  }
  zento::RecognitionHost host(std::move(options));
  return host.Run();
}
