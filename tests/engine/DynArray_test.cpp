/*
 * Exercises a growable array of integers: growth, removal, reserving, copying, and what is left in
 * it when memory runs out. The arrays run on a heap whose failure switches are static, so all
 * arrays of this type share them, and the fixture clears them before and after each test. Filling
 * stores i * 7 at index i and the content check expects the same pattern, so a lost or reordered
 * element shows up as a wrong value.
 */
#include "engine/DynArray.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zento {
namespace {

// Heap whose reallocation or allocation can be made to fail.
struct ScriptedMemory {
  static inline bool failReallocate = false;
  static inline bool failAllocate = false;
  static inline bool failTemporaryFile = false;
  static void *Reallocate(void *block, size_t size) {
    // A null block is let through, so an empty array can still get its first storage while the
    // switch is on; only growing an existing block fails.
    if (failReallocate && block != nullptr) return nullptr;
    return std::realloc(block, size);
  }
  static void *Allocate(size_t size) { return failAllocate ? nullptr : std::malloc(size); }
  static void Free(void *block) { std::free(block); }
  static FILE *TemporaryFile() { return failTemporaryFile ? nullptr : std::tmpfile(); }
  static void Reset() { failReallocate = failAllocate = failTemporaryFile = false; }
};

using Array = DynArray<int32_t, ScriptedMemory>;

class DynArrayTest : public ::testing::Test {
 protected:
  void SetUp() override { ScriptedMemory::Reset(); }
  void TearDown() override {
    ScriptedMemory::Reset();
    array.Free();
  }
  void Fill(int32_t n) {
    for (int32_t i = 0; i < n; i++) array.Append(i * 7);
  }
  void ExpectContents(int32_t n) {
    ASSERT_EQ(array.count, n);
    for (int32_t i = 0; i < n; i++) EXPECT_EQ(array[i], i * 7) << i;
  }
  // Exceptions are thrown as pointers, so the unique_ptr takes ownership and deletes the object
  // once its message is copied. A call that raises nothing gives an empty string, which fails any
  // comparison with a real message.
  static std::string MessageOf(const std::function<void()> &f) {
    try {
      f();
    } catch (Exception *e) {
      std::unique_ptr<Exception> owned(e);
      EXPECT_EQ(e->moduleCode, static_cast<int32_t>(ModuleCode::DynArray));
      return e->message;
    }
    return "";
  }
  Array array;
};

TEST_F(DynArrayTest, GrowsLinearlyByItsStepAndKeepsOrder) {
  array.step = 10;
  Fill(10);
  EXPECT_EQ(array.capacity, 10);
  // The eleventh element no longer fits, so the capacity grows by one step, 10 + 10 = 20. The
  // value 70 is 10 * 7, which keeps the pattern for the content check.
  array.Append(70);
  EXPECT_EQ(array.capacity, 20);
  ExpectContents(11);
  EXPECT_EQ(array.rebuilds, 0);
}

TEST_F(DynArrayTest, RemoveReserveResizeAndCopy) {
  array.step = 1;
  Fill(3);
  array.Remove(0);
  ASSERT_EQ(array.count, 2);
  EXPECT_EQ(array[0], 7);
  EXPECT_EQ(array[1], 14);

  EXPECT_EQ(MessageOf([&] { array.Reserve(-1, 0); }), "Not negative size expected");
  EXPECT_EQ(MessageOf([&] { array.Reserve(0, -1); }), "Not negative size expected");
  // A refused call must change nothing, so both values are still those from before the two raises.
  EXPECT_EQ(array.capacity, 3);
  EXPECT_EQ(array.step, 1);
  // The room asked for is added to the capacity, not to the count: 3 + 5 = 8, although only 2
  // elements are in use. The second argument becomes the new step.
  array.Reserve(5, 4);
  EXPECT_EQ(array.capacity, 8);
  EXPECT_EQ(array.step, 4);

  Array copy;
  copy.CopyFrom(array);
  EXPECT_EQ(copy.count, 2);
  EXPECT_EQ(copy.capacity, 8);
  EXPECT_EQ(copy.step, 4);
  EXPECT_EQ(copy[1], 14);
  EXPECT_NE(copy.data, array.data);
  // The copy has its own block, and the fixture frees only its own array.
  copy.Free();

  array.capacity = 0;
  array.Resize(0);
  EXPECT_EQ(array.data, nullptr);
}

TEST_F(DynArrayTest, FailedReallocationRebuildsThroughATemporaryFile) {
  array.step = 10;
  Fill(30);
  ScriptedMemory::failReallocate = true;
  // Thirty elements fill three steps of 10 exactly, so this append has to grow the block and meets
  // the failing reallocation. The rebuild must still reach 40 and keep the order.
  array.Append(30 * 7);
  EXPECT_EQ(array.rebuilds, 1);
  EXPECT_EQ(array.capacity, 40);
  ExpectContents(31);
}

TEST_F(DynArrayTest, RebuildFailuresRaiseNotEnoughMemory) {
  struct Case {
    bool temporaryFile;
    bool allocate;
    int32_t countAfter;  // contents kept when the old block was not yet freed
  };
  // Without a temporary file the rebuild stops while the old block is still held, so 5 elements
  // remain. With the file but no new block, the old one is already freed, so 0 remain.
  const Case cases[] = {{true, false, 5}, {false, true, 0}};
  for (const Case &c : cases) {
    ScriptedMemory::Reset();
    array.Free();
    array = Array{};
    array.step = 5;
    Fill(5);
    ScriptedMemory::failReallocate = true;
    ScriptedMemory::failTemporaryFile = c.temporaryFile;
    ScriptedMemory::failAllocate = c.allocate;
    EXPECT_EQ(MessageOf([&] { array.Append(1); }), "Not enough memory");
    EXPECT_EQ(array.count, c.countAfter);
    if (c.countAfter == 0) {
      // The contents are gone with the old block; the array is empty, not
      // dangling.
      EXPECT_EQ(array.data, nullptr);
      EXPECT_EQ(array.capacity, 0);
    } else {
      // The capacity is that of the storage really held.
      ScriptedMemory::Reset();
      EXPECT_EQ(array.capacity, 5);
      ExpectContents(5);
      // If the failed growth had left the capacity at 10, this append would write past a block of
      // 5 without reallocating. Growing from 5 to 10 here shows that the recorded capacity was
      // true.
      array.Append(35);
      EXPECT_EQ(array.capacity, 10);
    }
  }
}

}  // namespace
}  // namespace zento
