#include "native/capture/capturer/frame_buffer_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::native::capture {
namespace {

// A new buffer is all zeros; a reused one still carries the mark a frame left
// in it (an address alone would not tell: the allocator may hand out a freed
// block again).
std::shared_ptr<Bytes> takeMarked(FrameBufferPool& pool, std::size_t size, std::uint8_t mark) {
  auto buffer = pool.take(size);
  EXPECT_EQ(buffer->size(), size);
  (*buffer)[0] = mark;
  return buffer;
}

std::vector<std::uint8_t> marksOfNextTakes(FrameBufferPool& pool, std::size_t size, int count) {
  std::vector<std::shared_ptr<Bytes>> held;
  std::vector<std::uint8_t> marks;
  for (int i = 0; i < count; ++i) {
    held.push_back(pool.take(size));
    EXPECT_EQ(held.back()->size(), size);
    marks.push_back((*held.back())[0]);
  }
  return marks;
}

TEST(FrameBufferPoolTest, BuffersGivenBackAreReusedUpToTheBound) {
  FrameBufferPool pool(2);
  {
    auto first = takeMarked(pool, 4096, 1);
    // Held by a consumer: the next frame gets another buffer.
    const auto second = pool.take(4096);
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ((*second)[0], 0);
    first.reset();
    EXPECT_EQ((*pool.take(4096))[0], 1);
  }
  // Five held at once by slow consumers: none waits, and of the five given
  // back the pool keeps two.
  {
    std::vector<std::shared_ptr<Bytes>> held;
    for (std::uint8_t mark = 1; mark <= 5; ++mark) held.push_back(takeMarked(pool, 4096, mark));
    while (!held.empty()) held.pop_back();
  }
  auto marks = marksOfNextTakes(pool, 4096, 5);
  std::sort(marks.begin(), marks.end());
  EXPECT_EQ(marks, (std::vector<std::uint8_t>{0, 0, 0, 4, 5}));
}

TEST(FrameBufferPoolTest, ANewSizeLetsGoOfTheOldSizesBuffers) {
  FrameBufferPool pool(3);
  takeMarked(pool, 4096, 1);
  auto outstanding = takeMarked(pool, 4096, 2);
  takeMarked(pool, 4096, 3);
  const auto resized = takeMarked(pool, 2048, 4);
  // The old size's buffer, given back after the change, is not kept either.
  outstanding.reset();
  EXPECT_EQ(marksOfNextTakes(pool, 2048, 2), (std::vector<std::uint8_t>{0, 0}));
  // Back to the old size: nothing of it was kept.
  EXPECT_EQ(marksOfNextTakes(pool, 4096, 1), (std::vector<std::uint8_t>{0}));
}

// Frames outlive the capture: the encoder lets go of them on its own thread,
// after the pool is gone. Run under ASan this shows the buffers are neither
// used after being freed nor leaked.
TEST(FrameBufferPoolTest, BuffersGivenBackOnAnotherThreadBeforeAndAfterThePoolIsGone) {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<const Bytes>> queue;
  bool done = false;
  std::thread consumer([&] {
    for (;;) {
      std::shared_ptr<const Bytes> frame;
      {
        std::unique_lock lock(mutex);
        // Holds a few frames, as an encoding branch does.
        changed.wait(lock, [&] { return done || queue.size() >= 3; });
        if (queue.empty()) return;
        frame = std::move(queue.front());
        queue.pop_front();
      }
      EXPECT_EQ(frame->size(), 4096u);
    }
  });
  std::vector<std::shared_ptr<const Bytes>> lastFrames;
  {
    auto pool = std::make_unique<FrameBufferPool>(2);
    for (int frame = 0; frame < 2000; ++frame) {
      auto buffer = pool->take(4096);
      (*buffer)[frame % 4096] = static_cast<std::uint8_t>(frame);
      std::lock_guard lock(mutex);
      queue.push_back(std::move(buffer));
      changed.notify_one();
    }
    for (int frame = 0; frame < 4; ++frame) lastFrames.push_back(pool->take(4096));
    pool.reset();
  }
  {
    std::lock_guard lock(mutex);
    queue.insert(queue.end(), lastFrames.begin(), lastFrames.end());
    done = true;
    changed.notify_one();
  }
  lastFrames.clear();
  consumer.join();
}

}  // namespace
}  // namespace orvane::native::capture
