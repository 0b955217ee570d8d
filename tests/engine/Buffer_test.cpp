/*
 * Exercises a fixed-capacity ring between one producer and one consumer: TakeFree and Deliver put
 * an element in, TakeFilled and ReleaseSlot take it out and free its place. The single-threaded
 * tests cover prepared storage, reuse of slots and growth of a result's word array. The threaded
 * ones let both sides run against each other to show blocking and order. As TakeFree waits on a
 * full ring, a single-threaded test must release slots before going past the capacity.
 */
#include "engine/Buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "POSIX/ZENTOPOSIX.h"

namespace zento {
namespace {

TEST(Buffer, PrepareGivesEveryElementItsStorage) {
  Buffer<SoundBlock> sound;
  sound.Prepare(4000);
  EXPECT_EQ(sound.Capacity(), 80);
  // Takes just the 80 slots there are; one more TakeFree would wait for good, as no other thread
  // releases any.
  for (int i = 0; i < 80; i++) {
    SoundBlock *block = sound.TakeFree();
    EXPECT_EQ(block->capacity, 4000);
    ASSERT_NE(block->samples, nullptr);
    block->samples[3999] = 1;  // the whole array is there
    sound.Deliver();
  }
  Buffer<InputFileRequest> requests;
  requests.Prepare(256);
  EXPECT_EQ(requests.Capacity(), 10);
  EXPECT_EQ(requests.TakeFree()->nameCapacity, 256);
}

TEST(Buffer, GiveBackReturnsTheSameElementAndWrapsAround) {
  Buffer<InputFileRequest> buffer;
  buffer.Prepare(256);
  InputFileRequest *first = buffer.TakeFree();
  buffer.GiveBack();
  EXPECT_EQ(buffer.TakeFree(), first);
  buffer.Deliver();
  // Element 0 is already delivered, so nine more fill the ring of ten.
  for (int i = 1; i < 10; i++) {
    buffer.TakeFree();
    buffer.Deliver();
  }
  for (int i = 0; i < 10; i++) {
    buffer.TakeFilled();
    buffer.ReleaseSlot();
  }
  // After capacity deliveries the ring reuses element 0.
  EXPECT_EQ(buffer.TakeFree(), first);
}

TEST(BufferThreads, BackPressureBlocksTheEleventhTakeUntilARelease) {
  Buffer<InputFileRequest> buffer;
  buffer.Prepare(256);
  for (int i = 0; i < 10; i++) {
    buffer.TakeFree()->tag1 = i;
    buffer.Deliver();
  }
  std::atomic<bool> eleventh{false};
  std::thread producer([&] {
    InputFileRequest *r = buffer.TakeFree();
    r->tag1 = 10;
    eleventh = true;
    buffer.Deliver();
  });
  // The producer cannot get a slot while all ten are full.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The flag is set after TakeFree returns, so a producer thread that starts late cannot make this
  // check fail.
  EXPECT_FALSE(eleventh.load());
  EXPECT_EQ(buffer.TakeFilled()->tag1, 0);
  buffer.ReleaseSlot();
  producer.join();
  EXPECT_TRUE(eleventh.load());
  for (int i = 1; i <= 10; i++) {
    EXPECT_EQ(buffer.TakeFilled()->tag1, i);
    buffer.ReleaseSlot();
  }
}

TEST(BufferThreads, ProducerAndConsumerPassManyRecordsInOrder) {
  Buffer<FeatureFrame> buffer;
  buffer.Prepare(39);
  constexpr int kFrames = 20000;  // ten times around the ring
  std::thread producer([&] {
    for (int i = 0; i < kFrames; i++) {
      FeatureFrame *f = buffer.TakeFree();
      if (i % 97 == 0) {
        buffer.GiveBack();  // taken, then not used
        f = buffer.TakeFree();
      }
      f->count = 39;
      for (int k = 0; k < 39; k++) f->data[k] = static_cast<float>(i + k);
      f->end = false;
      buffer.Deliver();
    }
    // The end mark takes a slot of its own and leaves its data unset, so the consumer has to test
    // end first.
    FeatureFrame *f = buffer.TakeFree();
    f->end = true;
    buffer.Deliver();
  });
  int received = 0;
  bool ordered = true;
  for (;;) {
    FeatureFrame *f = buffer.TakeFilled();
    if (f->end) {
      buffer.ReleaseSlot();
      break;
    }
    ordered = ordered && f->data[0] == static_cast<float>(received) &&
              f->data[38] == static_cast<float>(received + 38);
    received++;
    buffer.ReleaseSlot();
  }
  producer.join();
  EXPECT_EQ(received, kFrames);
  EXPECT_TRUE(ordered);
}

TEST(Buffer, EnsureWordsGrowsAndNeverShrinks) {
  Buffer<ResultRecord> results;
  results.Prepare(0);
  ResultRecord *r = results.TakeFree();
  EXPECT_EQ(r->wordCapacity, 0);
  EnsureWords(*r, 5);
  EXPECT_EQ(r->wordCapacity, 5);
  ResultWord *words = r->words;
  EnsureWords(*r, 3);
  EXPECT_EQ(r->words, words);
  EXPECT_EQ(r->wordCapacity, 5);
  // Growth is to the exact number asked for, 6 rather than a doubled 10.
  EnsureWords(*r, 6);
  EXPECT_EQ(r->wordCapacity, 6);
}

}  // namespace
}  // namespace zento
