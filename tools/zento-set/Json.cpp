/*
 * Quotes a string for JSON byte by byte, so the output is plain ASCII whatever the input's
 * encoding.
 */
#include "Json.h"

#include <cstdio>

namespace zento {

std::string JsonText(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7F) {
      char esc[8];
      // Six characters and the NUL fit esc, since c is at most 0xFF.
      snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

}  // namespace zento
