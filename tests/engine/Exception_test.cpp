/*
 * Checks that an exception raised through five raising macros arrives as a pointer whose record
 * holds the finished message, module code, source file name and line.
 */
#include "engine/Exception.h"

#include <gtest/gtest.h>

#include <memory>

namespace zento {
namespace {

// Exceptions are thrown as pointers that the catcher owns, so the caught one goes straight into a
// unique_ptr. Null means that raise returned normally.
std::unique_ptr<Exception> Catch(void (*raise)()) {
  try {
    raise();
  } catch (Exception *e) {
    return std::unique_ptr<Exception>(e);
  }
  return nullptr;
}

TEST(Exception, MessageFormsAndRecordFields) {
  struct Case {
    void (*raise)();
    const char *message;
    ModuleCode code;
  };
  // The lambdas capture nothing, so they convert to plain function pointers. 4294967295u has to
  // print as unsigned and -11 with its sign.
  const Case cases[] = {
      {[] { ZENTO_RAISE(Interface, "Invalid source"); }, "Invalid source", ModuleCode::Interface},
      {[] { ZENTO_RAISE_SYSTEM(SemaTex, "Cannot wait for semaphore, error ", 4294967295u); },
       "Cannot wait for semaphore, error 4294967295", ModuleCode::SemaTex},
      {[] { ZENTO_RAISE_NUMBER(ZENTO, "Cannot begin result thread, error ", -11); },
       "Cannot begin result thread, error -11", ModuleCode::ZENTO},
      {[] { ZENTO_RAISE_VALUE(Decoder, "Positive processor number expected (", -3); },
       "Positive processor number expected (-3)", ModuleCode::Decoder},
      {[] { ZENTO_RAISE_NUMBER(Result, "Unsupported message type ", 17); },
       "Unsupported message type 17", ModuleCode::Result},
      {[] { ZENTO_RAISE_NO_MEMORY(DynArray); }, "Not enough memory", ModuleCode::DynArray},
  };
  for (const Case &c : cases) {
    auto e = Catch(c.raise);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->message, c.message);
    EXPECT_EQ(e->moduleCode, static_cast<int32_t>(c.code));
    // The record holds the file name without its directories.
    EXPECT_STREQ(e->sourceFile, "Exception_test.cpp");
    EXPECT_GT(e->line, 0);
  }
}

}  // namespace
}  // namespace zento
