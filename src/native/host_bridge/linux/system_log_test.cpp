/*
 * Checks which sink is chosen for a missing path, a plain file and a bound socket, all in a
 * temporary folder, and what the standard error sink prints. The journal sink is created but not
 * written to, so no journal need run.
 */
#include "native/host_bridge/linux/system_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace orvane::native::linux_host {
namespace {

namespace fs = std::filesystem;

class SystemLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/orvane-system-log-XXXXXX";
    folder = ::mkdtemp(pattern);
  }
  void TearDown() override {
    if (listener >= 0) ::close(listener);
    fs::remove_all(folder);
  }

  // A listening UNIX datagram socket at path, as the journal keeps one.
  void bindSocket(const fs::path& path) {
    listener = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and its last byte is left alone, so the copied path stays
    // NUL-terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  }

  fs::path folder;
  // Stays -1 until a test binds a socket, so TearDown has nothing to close before that.
  int listener = -1;
};

TEST_F(SystemLogTest, TheJournalWhereItsSocketIsElseStandardError) {
  const fs::path socket = folder / "socket";
  EXPECT_TRUE(std::dynamic_pointer_cast<StandardErrorSink>(systemLog(socket))) << "no socket";

  std::ofstream(folder / "file") << "not a socket";
  EXPECT_TRUE(std::dynamic_pointer_cast<StandardErrorSink>(systemLog(folder / "file"))) << "a plain file";

  // Bound last, since the first check needs this same path to be absent.
  bindSocket(socket);
  EXPECT_TRUE(std::dynamic_pointer_cast<JournalSink>(systemLog(socket))) << "a socket";
}

TEST(StandardErrorSinkTest, WritesEachLineOnALineOfItsOwn) {
  StandardErrorSink sink;
  ::testing::internal::CaptureStderr();
  sink.write("[OrvaneSourceDiagnostics] {\"event\":\"focus\"}");
  sink.write("second");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[OrvaneSourceDiagnostics] {\"event\":\"focus\"}\nsecond\n");
}

}  // namespace
}  // namespace orvane::native::linux_host
