// zento-fastlab: fast-labeler tables for a trained acoustic model, and how
// the fast labeler compares with the full one.
//
// Exit codes: 0 done, 1 failed, 2 wrong usage.
#include <iostream>
#include <memory>
#include <new>
#include <string>

#include "FastLabCommands.h"
#include "FastLabOptions.h"
#include "engine/Exception.h"

int main(int argc, char **argv) {
  using namespace zento;
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "help")) {
    std::cout << kFastLabUsage;
    return 0;
  }
  try {
    return RunFastLabCommand(ParseFastLabOptions(argc, argv), std::cout);
  } catch (const FastLabUsageError &e) {
    std::cerr << "zento-fastlab: " << e.what() << "\n" << kFastLabUsage;
    return 2;
  } catch (Exception *e) {
    std::unique_ptr<Exception> held(e);
    std::cerr << "zento-fastlab: " << e->message << '\n';
  } catch (const std::bad_alloc &) {
    std::cerr << "zento-fastlab: not enough memory\n";
  }
  return 1;
}
