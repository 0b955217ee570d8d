// zento-g2p: compiles, runs and scores phonetic transcription images
// (G2pTool.h).
#include <iostream>
#include <string>
#include <vector>

#include "G2pTool.h"

int main(int argc, char **argv) {
  return zento::g2p::G2pTool::Run(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                  std::cerr);
}
