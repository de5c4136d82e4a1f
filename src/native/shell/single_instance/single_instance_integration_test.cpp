/*
 * Runs the lock, the server and the forwarding client against real files and sockets in a
 * temporary folder. The client calls block until the server answers or closes, and the server
 * works only while the loop runs, so the helpers run the two side by side. Handled messages
 * collect in one vector, which the tests compare in order.
 */
#include "native/shell/single_instance/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>

#include "core/errors.h"
#include "native/shell/testing/loop_waits.h"
#include "platform/account_support/testing/temp_directory_testing.h"

namespace orvane::shell {
namespace {

using namespace std::chrono_literals;
using Kind = InstanceMessage::Kind;

struct Instance : ::testing::Test {
  platform::testing::TempDirectory temp;
  // Built from temp, so it must be declared after it.
  std::filesystem::path directory = instanceDirectoryIn(temp.path());
  AsioLoop loop;
  std::vector<InstanceMessage> received;

  // The handler captures the fixture; the tests keep the server in a local variable, which goes
  // away before the fixture does.
  std::shared_ptr<InstanceServer> listen(Duration deadline = 2s) {
    return InstanceServer::listen(
        loop, directory, [this](const InstanceMessage& m) { received.push_back(m); },
        InstanceServerOptions{deadline});
  }

  // The 5 s limit is ample for a server that is already listening, so false points to a real
  // failure and not to a slow machine.
  bool forward(const InstanceMessage& message) {
    bool sent = false;
    testing::runBeside(loop, [&] { sent = forwardToRunningInstance(directory, message, 5s); });
    return sent;
  }

  // A raw connection that writes bytes and then waits for the server to close it.
  void sendRaw(const std::string& bytes, bool closeWriting) {
    testing::runBeside(loop, [&] {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::string path = (directory / "instance.sock").string();
      path.copy(address.sun_path, path.size());
      EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      std::size_t sent = 0;
      while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // The server may close on an oversized message before all of it is sent, so a failed send
        // is no test failure.
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      if (closeWriting) ::shutdown(fd, SHUT_WR);
      char byte;
      // recv() returns 0 once the server closes, so sendRaw comes back only after the server is
      // done with the connection.
      while (::recv(fd, &byte, 1, 0) > 0) {
      }
      ::close(fd);
    });
  }
};

TEST_F(Instance, FolderIsPrivateAndTheLockIsHeldOnce) {
  struct stat info {};
  ASSERT_EQ(::stat(directory.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  auto first = InstanceLock::tryAcquire(directory);
  ASSERT_TRUE(first);
  // The lock conflicts even within one process because each attempt opens the file separately, so
  // no second process is needed here.
  EXPECT_FALSE(InstanceLock::tryAcquire(directory));
  first.reset();
  EXPECT_TRUE(InstanceLock::tryAcquire(directory));
}

TEST_F(Instance, WithoutARuntimeDirectoryThePrivateReplacementServesAfterOneWarning) {
  using Variable = std::optional<std::string>;
  const std::filesystem::path tmp(temp.path());
  // The replacement's name ends in the user's id, which keeps users who share a TMPDIR apart.
  const std::string replacement = (tmp / ("orvane-runtime-" + std::to_string(::geteuid()))).string();
  // Unset and relative values must lead to the same folder. The second round also shows that a
  // replacement which already exists is accepted again.
  for (const Variable& runtime : {Variable(), Variable("relative/dir")}) {
    const platform::XdgDirectories xdg([&](const char* name) {
      const std::string variable = name;
      if (variable == "XDG_RUNTIME_DIR") return runtime;
      if (variable == "TMPDIR") return Variable(tmp.string());
      return Variable("/home/u");
    });
    std::vector<std::string> warnings;
    const auto found = instanceDirectory([&](const std::string& line) { warnings.push_back(line); }, xdg);
    EXPECT_EQ(found, std::filesystem::path(replacement) / "orvane") << runtime.value_or("(unset)");
    EXPECT_EQ(warnings, std::vector<std::string>{"XDG_RUNTIME_DIR is not set to an absolute path; using " +
                                                 replacement + " in its place"});
    // The temporary lock is released at the end of this statement, so the next round can take it.
    EXPECT_TRUE(InstanceLock::tryAcquire(found));
  }
  // A replacement that others could have written to is refused.
  ASSERT_EQ(::chmod(replacement.c_str(), 0777), 0);
  const platform::XdgDirectories unsafe(
      [&](const char* name) { return std::string(name) == "TMPDIR" ? Variable(tmp.string()) : std::nullopt; });
  // Mode 0777 lets other users write to the folder, so it is refused rather than silently
  // repaired.
  EXPECT_THROW(instanceDirectory([](const std::string&) {}, unsafe), FileSystemException);
}

// Each forward uses its own connection, and the first has ended before the second begins, which
// makes the order of received messages certain.
TEST_F(Instance, SecondStartForwardsActivationAndCallback) {
  auto server = listen();
  InstanceMessage activation{Kind::activate, "_TIME42"};
  InstanceMessage callback{Kind::signInCallback, "orvane-auth://apple/callback?error=cancelled&state=s"};
  EXPECT_TRUE(forward(activation));
  EXPECT_TRUE(forward(callback));
  EXPECT_EQ(received, (std::vector<InstanceMessage>{activation, callback}));
}

TEST_F(Instance, OversizedMalformedAndStalledConnectionsAreDropped) {
  // A short deadline keeps the stalled case from holding up the test for the default 2 s.
  auto server = listen(200ms);
  // These 4106 bytes hold no newline, so it is the size limit that ends the read.
  sendRaw(std::string(kMaxInstanceMessageBytes + 10, 'a'), true);
  sendRaw("activate one\nactivate two\n", true);
  sendRaw("callback not\x01valid\n", true);
  // The end of the stream arrives without a newline, so the half line is decoded and refused.
  sendRaw("activate half", true);
  sendRaw("activate stalled", false);  // closed by the deadline
  EXPECT_TRUE(received.empty());
  // A valid message afterwards shows that the dropped connections did not stop the server from
  // accepting.
  InstanceMessage after{Kind::activate, "after"};
  EXPECT_TRUE(forward(after));
  EXPECT_EQ(received, std::vector<InstanceMessage>{after});
}

TEST_F(Instance, ASecondStartWaitsForAnInstanceThatIsStillStarting) {
  InstanceMessage activation{Kind::activate, "early"};
  bool sent = false;
  // The client may run before the socket file exists and then has to retry every 50 ms; the 10 s
  // limit leaves room for a slow start of the server.
  std::thread early([&] { sent = forwardToRunningInstance(directory, activation, 10s); });
  auto server = listen();
  testing::runUntilBounded(loop, [&] { return !received.empty(); });
  // Joining before reading sent makes the thread's write visible here.
  early.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(received, std::vector<InstanceMessage>{activation});
}

TEST_F(Instance, NothingListeningMeansNoInstance) {
  // With no socket file the client keeps retrying, so this takes close to the full second.
  EXPECT_FALSE(forwardToRunningInstance(directory, {Kind::activate, ""}, 1s));
  auto server = listen();
  // Closing also removes the socket file, so the second attempt meets the same condition as the
  // first.
  server->close();
  EXPECT_FALSE(forwardToRunningInstance(directory, {Kind::activate, ""}, 1s));
}

}  // namespace
}  // namespace orvane::shell
