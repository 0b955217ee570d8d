// zento-set: inspect, check, take apart and build recognition set files.
//
// Exit codes: 0 done, 1 the check or operation failed, 2 wrong usage.
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "Commands.h"
#include "ToolError.h"
#include "engine/Exception.h"

namespace {

const char kUsage[] =
    "usage: zento-set COMMAND ARGUMENTS\n"
    "  info SET [--json]              header, unit records, image and model sizes\n"
    "  verify SET [--json]            digests and cross-checks; exit code 1 if any fails\n"
    "  dump SET [WHAT] [--json] [--all]\n"
    "                                 WHAT: header, KIND:N or KIND:N:IMAGE with\n"
    "                                 KIND parameterizer (images plp, sd), labeler (image)\n"
    "                                 or decoder (network, bigram, trigram); --all: every\n"
    "                                 table entry of an image, not only the first 20\n"
    "  extract SET FOLDER [KIND:N[:IMAGE]]\n"
    "                                 write the images (and, for the whole set, a\n"
    "                                 manifest.txt that compose reads back)\n"
    "  compose MANIFEST SET [--plain] build a set from a manifest (--plain: uncompressed)\n";

}  // namespace

// Takes the command from the first argument, sorts the rest into options and positional arguments,
// and hands them to the command, whose return value becomes the exit code. Failures end up here as
// exceptions and become a message on the error stream.
int main(int argc, char **argv) {
  using namespace zento;
  if (argc < 2) {
    // A missing command is an error, so the usage goes to the error stream with code 2; asked for
    // by name, it goes to standard output with code 0.
    std::cerr << kUsage;
    return 2;
  }
  const std::string command = argv[1];
  if (command == "-h" || command == "--help" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  CommandLine line;
  // Options may stand before, between or after the positional arguments, whose own order is kept.
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--json") {
      line.json = true;
    } else if (arg == "--plain") {
      line.plain = true;
    } else if (arg == "--all") {
      line.all = true;
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      std::cerr << "zento-set: unknown option " << arg << "\n" << kUsage;
      return 2;
    } else {
      // A lone "-" is shorter than an option needs to be and lands here as an ordinary argument.
      line.args.push_back(arg);
    }
  }
  try {
    // Options are checked before the command name is, so an unknown command given with --json is
    // reported for the option.
    if ((line.json && command != "info" && command != "verify" && command != "dump") ||
        (line.plain && command != "compose") || (line.all && command != "dump"))
      throw UsageError("option not accepted by " + command);
    if (command == "info") return InfoCommand(line, std::cout);
    if (command == "verify") return VerifyCommand(line, std::cout);
    if (command == "dump") return DumpCommand(line, std::cout);
    if (command == "extract") return ExtractCommand(line, std::cout);
    if (command == "compose") return ComposeCommand(line, std::cout);
    throw UsageError("unknown command " + command);
  } catch (const UsageError &e) {
    // Wrong usage repeats the usage text and returns 2; the handlers below print just their
    // message and fall through to the final return of 1.
    std::cerr << "zento-set: " << e.what() << "\n" << kUsage;
    return 2;
  } catch (const ToolError &e) {
    std::cerr << "zento-set: " << e.what() << '\n';
  } catch (Exception *e) {
    // The engine throws pointers, so the handler must own and free the object. A null pointer
    // means that memory ran out.
    std::unique_ptr<Exception> held(e);
    std::cerr << "zento-set: " << (e != nullptr ? e->message : "not enough memory") << '\n';
  } catch (const std::bad_alloc &) {
    // Must stay ahead of std::exception, its base class, which would otherwise catch it first.
    std::cerr << "zento-set: not enough memory\n";
  } catch (const std::exception &e) {
    std::cerr << "zento-set: " << e.what() << '\n';
  }
  return 1;
}
