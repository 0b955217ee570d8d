// zento-lm: n-gram language models for the recogniser: estimation from
// text, perplexity, and compilation into bigram and trigram images.
#include <iostream>
#include <string>
#include <vector>

#include "zento-lm/LmCommand.h"

int main(int argc, char **argv) {
  return zento::LmCommand::Run(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                               std::cerr);
}
