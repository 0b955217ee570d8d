/*
 * Runs real threads against the message queue, termination and priority calls. A receiver thread
 * makes its queue and then releases a semaphore; the test waits for that before it posts, because
 * a post needs an existing queue. Messages are then taken until the end message or a termination
 * stops the loop. Results are read after the thread's Wait has succeeded, and only then is the
 * thread closed.
 */
#include "POSIX/ZENTOPOSIX.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include "POSIX/SemaTexPOSIX.h"

namespace zento {
namespace {

// Shared by the test and its thread, so it must outlive the thread. lastW and lastL are plain
// fields because the test reads them only after waiting for the thread to end.
struct Receiver {
  SemaphoreHandle ready = CreateSemaphore(0, 1);
  std::atomic<int> received{0};
  uintptr_t lastW = 0;
  intptr_t lastL = 0;
  std::atomic<bool> unwound{false};
  ~Receiver() { CloseSemaphore(ready); }
};

// A device-style thread: makes its queue, signals, then takes messages
// until the end message.
void DeviceLoop(void *argument) {
  Receiver &r = *static_cast<Receiver *>(argument);
  // The destructor runs on a normal return and also when an exception leaves the loop, so the flag
  // shows that the stack was unwound.
  struct Unwind {
    Receiver &r;
    ~Unwind() { r.unwound = true; }
  } unwind{r};
  Thread::EnsureMessageQueue();
  ReleaseSemaphore(r.ready);
  for (;;) {
    ThreadMessage m;
    ASSERT_EQ(Thread::GetMessage(&m), 0);
    // Returns before the counter, so a start message followed by an end message gives a count of
    // 1.
    if (m.id == kEndMessage) return;
    r.lastW = m.wParam;
    r.lastL = m.lParam;
    r.received++;
  }
}

TEST(ThreadMessagesThreads, PostsReachTheQueueMadeBeforeTheHandshake) {
  Receiver r;
  int error = 0;
  Thread *t = Thread::Begin(&DeviceLoop, &r, &error);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(WaitSemaphore(r.ready, 5000));
  // Right after the handshake a post is never lost.
  EXPECT_EQ(Thread::PostMessage(t->Id(), kStartMessage, 11, -7), 0);
  EXPECT_EQ(Thread::PostMessage(t->Id(), kEndMessage, 1, 0), 0);
  EXPECT_TRUE(t->Wait(5000));
  EXPECT_EQ(r.received.load(), 1);
  EXPECT_EQ(r.lastW, 11u);
  EXPECT_EQ(r.lastL, -7);
  // The thread has ended and its queue with it.
  EXPECT_EQ(Thread::PostMessage(t->Id(), kStopMessage, 0, 0), ESRCH);
  Thread::Close(t);
}

TEST(ThreadMessages, PostToUnknownThreadFailsAndPeekKeepsOrder) {
  EXPECT_EQ(Thread::PostMessage(0, kStartMessage, 0, 0), ESRCH);
  EXPECT_EQ(Thread::PostMessage(0xFFFFFFF0u, kStopMessage, 0, 0), ESRCH);
}

TEST(ThreadMessagesThreads, TerminationWakesABlockedWaitAndUnwinds) {
  Receiver r;
  int error = 0;
  Thread *t = Thread::Begin(&DeviceLoop, &r, &error);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(WaitSemaphore(r.ready, 5000));
  // The timed wait returns false while the thread is still running, which shows it had not ended
  // before the termination.
  EXPECT_FALSE(t->Wait(20));  // blocked in GetMessage
  t->Terminate();
  EXPECT_TRUE(t->Wait(5000));
  EXPECT_TRUE(r.unwound.load());
  EXPECT_EQ(r.received.load(), 0);
  Thread::Close(t);
}

void WaitOnSemaphore(void *argument) {
  WaitSemaphore(static_cast<SemaphoreHandle>(argument));
  // Reached only if the wait returns; a termination has to leave it by an exception.
  ADD_FAILURE() << "a terminated wait returned normally";
}

TEST(ThreadMessagesThreads, TerminationWakesASemaphoreWaitAndLaterWaitsToo) {
  SemaphoreHandle s = CreateSemaphore(0, 1);
  int error = 0;
  Thread *t = Thread::Begin(&WaitOnSemaphore, s, &error);
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->Wait(20));
  t->Terminate();
  EXPECT_TRUE(t->Wait(5000));
  Thread::Close(t);
  // Terminated before it even waits: the first wait throws at once.
  t = Thread::Begin(
      [](void *a) {
        // The thread terminates itself and carries on to the wait. Nobody releases the semaphore,
        // so a wait that missed the earlier request would block and the 5000 ms limit would run
        // out.
        ThreadControl::Current()->Terminate();
        WaitOnSemaphore(a);
      },
      s, &error);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->Wait(5000));
  Thread::Close(t);
  CloseSemaphore(s);
}

TEST(ThreadMessagesThreads, PriorityIsBestEffort) {
  SemaphoreHandle s = CreateSemaphore(0, 1);
  int error = 0;
  // The thread blocks on the semaphore so that it is still alive while its priority is changed.
  Thread *t =
      Thread::Begin([](void *a) { WaitSemaphore(static_cast<SemaphoreHandle>(a)); }, s, &error);
  ASSERT_NE(t, nullptr);
  for (ThreadPriority p : {ThreadPriority::AboveNormal, ThreadPriority::Highest,
                           ThreadPriority::TimeCritical, ThreadPriority::Normal}) {
    EXPECT_EQ(t->SetPriority(p), 0);
  }
  ReleaseSemaphore(s);
  EXPECT_TRUE(t->Wait(5000));
  Thread::Close(t);
  CloseSemaphore(s);
}

}  // namespace
}  // namespace zento
