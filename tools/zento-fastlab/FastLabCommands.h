// The commands of zento-fastlab: build fast-labeler tables for a trained
// model, compare the fast labeler with the full one, and sweep the table
// settings. Each prints its results to out and returns the exit code;
// failures raise engine exceptions (ModuleCode Tools).
#pragma once

#include <ostream>

#include "FastLabOptions.h"

namespace zento {

int RunFastLabCommand(const FastLabOptions &options, std::ostream &out);

}  // namespace zento
