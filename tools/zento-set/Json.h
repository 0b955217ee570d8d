// Minimal JSON output helpers.
#pragma once

#include <string>
#include <string_view>

namespace zento {

// text as a JSON string literal, quotes included; bytes that are not
// printable ASCII become \u00XX.
std::string JsonText(std::string_view text);

}  // namespace zento
