/*
 * Checks on a fake loop that the inline worker runs an operation during run() but completes its
 * future, with a value or an exception, in a later turn.
 */
#include "platform/file_worker.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(InlineFileWorker, DeliversResultsInALaterTurn) {
  FakeLoop loop;
  auto worker = FileWorker::createInline();
  int runs = 0;
  auto value = worker->run<int>(
      [&] {
        ++runs;
        return 7;
      },
      2s, "step");
  EXPECT_EQ(runs, 1);
  // Delivery is posted, and the loop has not turned yet.
  EXPECT_FALSE(value.isDone());
  EXPECT_EQ(loop.resultOf(value), 7);
  auto failing = worker->run<void>([] { throw FileSystemException("denied", "/x"); }, 2s, "step");
  EXPECT_THROW(loop.resultOf(failing), FileSystemException);
}

}  // namespace
}  // namespace orvane::platform
