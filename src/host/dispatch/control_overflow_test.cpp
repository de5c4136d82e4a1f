/*
 * Writes rejections and releases into one ControlOverflow and takes them back until it is empty,
 * expecting the same values in the same order.
 */
#include "host/dispatch/control_overflow.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvane::host {
namespace {

using Owed = ControlOverflow::Owed;

TEST(ControlOverflow, GivesBackWhatItWasOwedInOrder) {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::vector<Owed> owed;
  };
  // Steps from -32 to 31 fit the first byte: 7 to 8 does, while 40 to 7 is -33 and needs a second.
  // Target 127 takes one byte, 128 two.
  const Case cases[] = {
      {"a run", {{1, {}}, {2, {}}, {3, {}}}},
      {"steps back and gaps", {{40, {}}, {7, {}}, {8, 12}, {100'000, {}}, {99'999, 65'538}}},
      {"the extremes", {{kMost, {}}, {0, 0}, {kMost, 65'536}, {0, {}}, {kMost - 1, {}}}},
      {"releases of every kind of target", {{5, 0}, {6, 127}, {7, 128}, {8, 65'535}, {9, 65'537}}},
  };
  for (const auto& c : cases) {
    ControlOverflow overflow;
    for (const auto& owed : c.owed) {
      if (owed.releaseOf) {
        overflow.release(owed.sequence, *owed.releaseOf);
      } else {
        overflow.reject(owed.sequence);
      }
    }
    std::vector<Owed> taken;
    while (!overflow.empty()) taken.push_back(overflow.take());
    EXPECT_EQ(taken, c.owed) << c.name;
  }
}

}  // namespace
}  // namespace orvane::host
