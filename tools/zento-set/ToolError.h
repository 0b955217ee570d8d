// Failures of the tool itself (usage aside): a message for the user.
#pragma once

#include <stdexcept>
#include <string>

namespace zento {

struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace zento
