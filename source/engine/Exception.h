// The engine's one error model: every failure is an Exception record on the
// heap, thrown as a pointer and caught only at a boundary (an exported
// function, the top of a module, supplier or worker thread), where its
// message goes to the host's error callback and the record is deleted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zento {

enum class ModuleCode : int32_t {
  General = 0,
  ZENTO = 1,
  Buffer = 2,
  SemaTex = 3,
  SourceFile = 4,
  SourceSound = 5,
  Parameterizer = 6,
  Labeler = 7,
  Decoder = 8,
  Result = 9,
  DynArray = 10,
  WordGraph = 11,
  Net = 12,
  BLM = 13,
  Messages = 14,
  SignalQuality = 15,
  TLM = 16,
  HtkModelConversion = 17,
  SetComposer = 18,
  Interface = 19,
  SoundOutput = 20,
  SoundSaving = 21,
  Tools = 22,
  Tiedlist = 23,
  Adaptation = 24,
  DirectOutput = 25,
};

struct Exception {
  const char *sourceFile;  // static text: the unit that raised it
  int32_t line;
  int32_t moduleCode;
  std::string message;
};

// Raise an Exception with a fixed message. Never returns. If the record
// itself cannot be allocated a null pointer is thrown; boundaries report
// nothing for it.
[[noreturn]] void Raise(const char *sourceFile, int line, ModuleCode code, std::string_view text);

// Raise with text followed directly by a signed decimal number and an
// optional suffix: "Unsupported message type " 17, "Invalid value (" -3 ")",
// or the runtime library's errno after ", error ".
[[noreturn]] void RaiseNumber(const char *sourceFile, int line, ModuleCode code,
                              std::string_view text, int64_t number, std::string_view suffix = {});

// Raise with text followed by an operating-system error code printed as an
// unsigned decimal number ("Cannot wait for semaphore, error " 22).
[[noreturn]] void RaiseSystem(const char *sourceFile, int line, ModuleCode code,
                              std::string_view text, uint32_t systemError);

// Raise with text followed by a value in brackets: text ends in " (" and
// the value and ")" are appended, as in "Positive processor number expected (0)".
[[noreturn]] void RaiseValue(const char *sourceFile, int line, ModuleCode code,
                             std::string_view text, int64_t value);

// "Not enough memory" with the module code of the site.
[[noreturn]] void RaiseNoMemory(const char *sourceFile, int line, ModuleCode code);

}  // namespace zento

#define ZENTO_RAISE(code, text) \
  ::zento::Raise(__FILE_NAME__, __LINE__, ::zento::ModuleCode::code, (text))
#define ZENTO_RAISE_NUMBER(code, text, number) \
  ::zento::RaiseNumber(__FILE_NAME__, __LINE__, ::zento::ModuleCode::code, (text), (number))
#define ZENTO_RAISE_SYSTEM(code, text, error) \
  ::zento::RaiseSystem(__FILE_NAME__, __LINE__, ::zento::ModuleCode::code, (text), (error))
#define ZENTO_RAISE_VALUE(code, text, value) \
  ::zento::RaiseValue(__FILE_NAME__, __LINE__, ::zento::ModuleCode::code, (text), (value))
#define ZENTO_RAISE_NO_MEMORY(code) \
  ::zento::RaiseNoMemory(__FILE_NAME__, __LINE__, ::zento::ModuleCode::code)
