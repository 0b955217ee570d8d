/*
 * Builds error records and throws them by pointer. The Raise functions differ in the tail they add
 * to the text, and all end in one helper that joins the pieces. A thrown record stays on the heap,
 * so whoever catches it must free it.
 */
#include "engine/Exception.h"

#include <cstdio>
#include <new>

namespace zento {

namespace {

[[noreturn]] void Throw(const char *sourceFile, int line, ModuleCode code, std::string_view text,
                        std::string_view tail1 = {}, std::string_view tail2 = {}) {
  Exception *record = new (std::nothrow) Exception;
  if (record != nullptr) {
    record->sourceFile = sourceFile;
    record->line = line;
    record->moduleCode = static_cast<int32_t>(code);
    try {
      record->message.reserve(text.size() + tail1.size() + tail2.size());
      record->message.append(text).append(tail1).append(tail2);
    } catch (const std::bad_alloc &) {
      delete record;
      record = nullptr;
    }
  }
  // Null when memory ran out; catch (Exception *) still matches, so handlers must test the pointer
  // first.
  throw record;
}

}  // namespace

void Raise(const char *sourceFile, int line, ModuleCode code, std::string_view text) {
  Throw(sourceFile, line, code, text);
}

void RaiseNumber(const char *sourceFile, int line, ModuleCode code, std::string_view text,
                 int64_t number, std::string_view suffix) {
  // The longest value, -9223372036854775808, needs 20 characters and a terminator, so n stays
  // within the array.
  char digits[24];
  int n = snprintf(digits, sizeof digits, "%lld", static_cast<long long>(number));
  Throw(sourceFile, line, code, text, std::string_view(digits, n), suffix);
}

void RaiseSystem(const char *sourceFile, int line, ModuleCode code, std::string_view text,
                 uint32_t systemError) {
  char digits[16];
  int n = snprintf(digits, sizeof digits, "%u", systemError);
  Throw(sourceFile, line, code, text, std::string_view(digits, n));
}

// The text must open the bracket closed here: "Bad unit (" with 7 gives "Bad unit (7)".
void RaiseValue(const char *sourceFile, int line, ModuleCode code, std::string_view text,
                int64_t value) {
  RaiseNumber(sourceFile, line, code, text, value, ")");
}

void RaiseNoMemory(const char *sourceFile, int line, ModuleCode code) {
  Throw(sourceFile, line, code, "Not enough memory");
}

}  // namespace zento
