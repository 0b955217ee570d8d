/*
 * Checks the order in which a queue hands out messages when some are deferred: Take(true) gives
 * the oldest one, Take(false) the oldest that is not deferred, and both answer with type -1 when
 * they find none.
 */
#include "engine/ControlQueue.h"

#include <gtest/gtest.h>

#include <vector>

namespace zento {
namespace {

// Type -1 ends the loop, so a message queued with that type would cut the drain short.
std::vector<int32_t> Drain(ControlQueue &queue, bool any) {
  std::vector<int32_t> types;
  for (ControlMessage m = queue.Take(any); m.type != -1; m = queue.Take(any)) {
    types.push_back(m.type);
  }
  return types;
}

TEST(ControlQueue, TakeRulesWithDeferredMessages) {
  ControlQueue queue;
  ControlMessage empty = queue.Take(true);
  EXPECT_EQ(empty.type, -1);
  EXPECT_EQ(empty.first, -1);
  EXPECT_EQ(empty.second, 0);
  EXPECT_TRUE(empty.deferred);

  // Only deferred messages: nothing is taken between boundaries.
  queue.Put(1, 0, 0, true);
  queue.Put(2, 0, 0, true);
  EXPECT_EQ(queue.Take(false).type, -1);
  EXPECT_EQ(queue.Count(), 2);
  EXPECT_EQ(Drain(queue, true), (std::vector<int32_t>{1, 2}));

  // [deferred A, non-deferred B, deferred C]: B first, A and C stay in order.
  queue.Put(10, 7, 70, true);
  queue.Put(11, 8, 80, false);
  queue.Put(12, 9, 90, true);
  ControlMessage b = queue.Take(false);
  EXPECT_EQ(b.type, 11);
  EXPECT_EQ(b.first, 8);
  EXPECT_EQ(b.second, 80);
  EXPECT_FALSE(b.deferred);
  EXPECT_EQ(queue.Take(false).type, -1);
  EXPECT_EQ(Drain(queue, true), (std::vector<int32_t>{10, 12}));
}

TEST(ControlQueue, GrowsByTenAndKeepsArrivalOrder) {
  ControlQueue queue;
  EXPECT_EQ(queue.Capacity(), 10);
  // The eleventh Put outgrows the ten places; deferred messages, here the even numbers, must keep
  // their place among the others.
  for (int32_t i = 0; i < 11; i++) queue.Put(i, i, 0, (i % 2) == 0);
  EXPECT_EQ(queue.Capacity(), 20);
  std::vector<int32_t> expected;
  for (int32_t i = 0; i < 11; i++) expected.push_back(i);
  EXPECT_EQ(Drain(queue, true), expected);
}

}  // namespace
}  // namespace zento
