// The shared-memory image under a real X server: a reader that throws after
// the segment is attached on both sides still leaves no image, no mapping
// and no segment behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "native/host_bridge/x11/shared_memory_image.h"
#include "native/host_bridge/x11/testing/desktop_session.h"
#include "native/host_bridge/x11/x11_connection.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace orvane::native::x11 {
namespace {

// The SysV segments this process created that still exist (a removed
// segment lives on while anyone has it attached).
int ownSegments() {
  std::ifstream table("/proc/sysvipc/shm");
  std::string line;
  std::getline(table, line);  // header
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    long key = 0, id = 0, size = 0, creator = 0;
    std::string perms;
    fields >> key >> id >> perms >> size >> creator;
    if (creator == getpid()) ++count;
  }
  return count;
}

TEST(SharedMemoryImageTest, AReaderThatThrowsLeavesNothingBehind) {
  testing::DesktopSession session(false);
  X11Connection connection(session.display().c_str());
  ASSERT_TRUE(connection.hasXShm());
  Display* d = connection.display();
  XWindowAttributes root{};
  ASSERT_NE(XGetWindowAttributes(d, connection.root(), &root), 0);
  const int before = ownSegments();

  for (int round = 0; round < 3; ++round) {
    EXPECT_THROW(
        {
          auto shared = SharedMemoryImage::create(connection, root.visual, root.depth, 64, 48);
          ASSERT_NE(shared, nullptr);
          ASSERT_TRUE(shared->read(connection.root()));
          EXPECT_EQ(shared->image()->width, 64);
          EXPECT_EQ(ownSegments(), before + 1);
          // What a failing conversion of the pixels does.
          throw std::runtime_error("conversion failed");
        },
        std::runtime_error);
  }

  EXPECT_EQ(ownSegments(), before);
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST(SharedMemoryImageTest, AGoneWindowReadsAsFalse) {
  testing::DesktopSession session(false);
  X11Connection connection(session.display().c_str());
  Display* d = connection.display();
  XWindowAttributes root{};
  ASSERT_NE(XGetWindowAttributes(d, connection.root(), &root), 0);
  auto shared = SharedMemoryImage::create(connection, root.visual, root.depth, 16, 16);
  ASSERT_NE(shared, nullptr);
  EXPECT_FALSE(shared->read(0x7ffffff));
}

}  // namespace
}  // namespace orvane::native::x11
