// zento-build: builds a recognition set from a speech corpus, a text
// corpus and a lexicon (BuildTool.h).
#include <iostream>
#include <string>
#include <vector>

#include "BuildTool.h"

int main(int argc, char **argv) {
  return zento::build::BuildTool::Run(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                      std::cerr);
}
