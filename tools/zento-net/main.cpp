// zento-net: compiles word networks and phone-loop networks (NetTool.h).
#include <iostream>
#include <string>
#include <vector>

#include "NetTool.h"

int main(int argc, char **argv) {
  return zento::net::NetTool::Run(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                  std::cerr);
}
