// zento: recognise wave files with a recognition set, show a set's header,
// show the library's version. A host of the engine that uses only the
// public interface (zento.h).
//
// Exit codes: 0 done, 1 an error was reported, 2 wrong usage, 130
// interrupted (Ctrl-C).
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Console.h"
#include "RecogniseOptions.h"
#include "RecognitionHost.h"
#include "zento.h"

namespace {

using zento::Console;

const char kUsage[] =
    "usage: zento COMMAND ...\n"
    "  recognise --set SET [--source files|host] [--partial] [--json]\n"
    "            [--processors N] [--result-period F] (WAVE... | --list LISTFILE)\n"
    "      recognise the wave files (or the files named in LISTFILE, one a line)\n"
    "      and print one line per result: FILE TAB START TAB END TAB WORDS, times\n"
    "      in seconds from the start of the file\n"
    "      --source files  the engine reads the files (default)\n"
    "      --source host   the tool reads them and feeds the samples itself\n"
    "                      (16-bit PCM, one channel, at the set's frequency)\n"
    "      --partial       also partial results, on standard error\n"
    "      --json          one JSON object per result instead of the line\n"
    "      --processors N  decoder worker threads (default 1)\n"
    "      --result-period F  frames between partial results (default 25)\n"
    "  info --set SET      the set's header and unit counts\n"
    "  version             the library's version\n";

int Usage(const std::string &problem) {
  Console::Message(problem);
  std::fputs(kUsage, stderr);
  return 2;
}

// A NUL-terminated text field of a record, which may fill the field.
std::string Field(const char *text, size_t size) { return std::string(text, strnlen(text, size)); }

int Info(const std::vector<std::string> &arguments) {
  std::string set;
  for (size_t i = 0; i < arguments.size(); i++) {
    if (arguments[i] == "--set" && i + 1 < arguments.size()) {
      set = arguments[++i];
    } else if (arguments[i].rfind("--set=", 0) == 0) {
      set = arguments[i].substr(6);
    } else {
      return Usage("info takes --set SET only");
    }
  }
  if (set.empty()) return Usage("--set SET is required");
  std::FILE *file = std::fopen(set.c_str(), "rb");
  if (file == nullptr) {
    Console::Message("error: cannot open " + set + ": " + std::strerror(errno));
    return 1;
  }
  std::fclose(file);
  SetInfo header{};
  if (!GetNewSetInfo(set.c_str(), &header)) {
    Console::Message("error: " + set + " is not a recognition set (its header cannot be read)");
    return 1;
  }
  std::printf("set: %s\n", set.c_str());
  std::printf("format: %s\n", Field(header.magic, sizeof header.magic).c_str());
  std::printf("name: %s\n", Field(header.name, sizeof header.name).c_str());
  std::printf("description: %s\n", Field(header.description, sizeof header.description).c_str());
  std::printf("parameterizer units: %u\n", static_cast<unsigned>(header.parameterizerUnits));
  std::printf("labeler units: %u\n", static_cast<unsigned>(header.labelerUnits));
  std::printf("decoder units: %u\n", static_cast<unsigned>(header.decoderUnits));
  return 0;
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
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return Usage("no command");
  const std::string command = argv[1];
  const std::vector<std::string> arguments(argv + 2, argv + argc);
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "version") return Version(arguments);
  if (command == "info") return Info(arguments);
  if (command == "recognise" || command == "recognize") {
    zento::RecogniseOptions options;
    std::string problem;
    if (!options.Parse(arguments, &problem)) return Usage(problem);
    zento::RecognitionHost host(std::move(options));
    return host.Run();
  }
  return Usage("unknown command " + command);
}
