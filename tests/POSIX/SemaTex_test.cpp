/*
 * Checks semaphores and mutexes through their handles, mostly by what a wait returns and what a
 * failed call throws. Failures arrive as heap-allocated exceptions that the catching code must
 * delete, so each handler hands the pointer to a unique_ptr first. The single-threaded tests use
 * zero or short limits so that they cannot hang, while the threaded ones join their helper thread
 * before closing the handle it uses.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "POSIX/SemaTexPOSIX.h"

namespace zento {
namespace {

// Takes a plain function pointer, so only lambdas without captures fit. A call that throws nothing
// gives an empty string, which matches none of the expected messages.
std::string MessageOf(void (*f)()) {
  try {
    f();
  } catch (Exception *e) {
    std::unique_ptr<Exception> owned(e);
    EXPECT_EQ(e->moduleCode, static_cast<int32_t>(ModuleCode::SemaTex));
    return e->message;
  }
  return "";
}

TEST(SemaTex, SemaphoreCountsMaximumAndTimedWait) {
  SemaphoreHandle s = CreateSemaphore(2, 3);
  // The count starts at 2: two waits bring it to 0 and the third fails at once.
  EXPECT_TRUE(WaitSemaphore(s, 0));
  EXPECT_TRUE(WaitSemaphore(s, 0));
  EXPECT_FALSE(WaitSemaphore(s, 0));
  EXPECT_FALSE(WaitSemaphore(s, 30));  // nobody releases: the limit runs out
  ReleaseSemaphore(s, 3);
  try {
    ReleaseSemaphore(s, 1);  // past the maximum
    ADD_FAILURE() << "release past the maximum succeeded";
  } catch (Exception *e) {
    std::unique_ptr<Exception> owned(e);
    EXPECT_EQ(e->message.rfind("Cannot release semaphore, error ", 0), 0u) << e->message;
  }
  // Three successful waits show that the refused release left the earlier three counts in place.
  for (int i = 0; i < 3; i++) EXPECT_TRUE(WaitSemaphore(s, 0));
  CloseSemaphore(s);
  CloseSemaphore(nullptr);
}

TEST(SemaTex, FailuresCarryTheirMessageAndTheSystemErrorCode) {
  EXPECT_EQ(MessageOf([] { CreateSemaphore(0, 0); }), "Cannot create semaphore, error 22");
  EXPECT_EQ(MessageOf([] { WaitSemaphore(nullptr); }), "Cannot wait for semaphore, error 22");
  EXPECT_EQ(MessageOf([] { LockMutex(nullptr); }), "Cannot wait for mutex, error 22");
  EXPECT_EQ(MessageOf([] { UnlockMutex(nullptr); }), "Cannot release mutex, error 22");
  // Releasing a mutex this thread does not own fails with the system's code.
  static MutexHandle m;
  // Static because the lambda below may not capture it.
  m = CreateMutex();
  EXPECT_EQ(MessageOf([] { UnlockMutex(m); }), "Cannot release mutex, error 1");
  CloseMutex(m);
}

TEST(SemaTexThreads, AbandonedMutexCountsAsAcquired) {
  MutexHandle m = CreateMutex();
  std::thread owner([&] { LockMutex(m); });  // ends without unlocking
  owner.join();
  LockMutex(m);
  UnlockMutex(m);
  LockMutex(m);  // consistent again: an ordinary lock
  UnlockMutex(m);
  CloseMutex(m);
}

// A short wait takes a mutex that its holder releases in time, and gives
// up on one that stays held.
TEST(SemaTexThreads, ShortWaitForAMutex) {
  MutexHandle m = CreateMutex();
  std::atomic<bool> locked{false}, release{false};
  std::thread holder([&] {
    LockMutex(m);
    locked = true;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Keeps the mutex held a little longer, so the second attempt normally has to wait for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    UnlockMutex(m);
  });
  while (!locked.load()) std::this_thread::yield();
  // The holder cannot unlock before release is set, so these 20 ms must run out.
  EXPECT_FALSE(TryLockMutexFor(m, 20));
  release = true;
  EXPECT_TRUE(TryLockMutexFor(m, 5000));
  UnlockMutex(m);
  holder.join();
  CloseMutex(m);
}

TEST(SemaTexThreads, ReleaseWakesAWaiter) {
  SemaphoreHandle s = CreateSemaphore(0, 1);
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ReleaseSemaphore(s, 1);
  });
  EXPECT_TRUE(WaitSemaphore(s));
  releaser.join();
  CloseSemaphore(s);
}

}  // namespace
}  // namespace zento
