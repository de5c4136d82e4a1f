// One running Orvane per user: the first start holds a lock file and listens
// on a UNIX socket, both in a 0700 folder under $XDG_RUNTIME_DIR (never a
// shared folder such as /tmp itself); a later start forwards its message
// there and exits.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/asio_loop.h"
#include "native/shell/single_instance/instance_message.h"
#include "platform/files.h"
#include "platform/xdg_directories.h"

namespace orvane::shell {

// $XDG_RUNTIME_DIR/orvane, created 0700 and owned by this user. Without
// XDG_RUNTIME_DIR (unset or not absolute), the same folder in its private
// replacement (XdgDirectories::runtimeReplacement("orvane-runtime")), after
// warn has been told which. FileSystemException when a folder cannot be
// made safe.
std::filesystem::path instanceDirectory(const std::function<void(const std::string&)>& warn,
                                        const platform::XdgDirectories& xdg = platform::XdgDirectories());
std::filesystem::path instanceDirectoryIn(const std::filesystem::path& runtimeDirectory);

// The lock that makes this process the running instance.
class InstanceLock {
 public:
  // None when another process holds it.
  static std::unique_ptr<InstanceLock> tryAcquire(const std::filesystem::path& directory);

 private:
  explicit InstanceLock(platform::UniqueFd file) : file_(std::move(file)) {}
  platform::UniqueFd file_;
};

struct InstanceServerOptions {
  // A connection that has not sent its line by then is closed unread.
  Duration readDeadline = std::chrono::seconds(2);
};

// Accepts one message per connection from processes of the same user and
// hands each valid one to the handler on the loop; anything oversized,
// malformed, late or from another user is dropped.
class InstanceServer : public std::enable_shared_from_this<InstanceServer> {
 public:
  using Handler = std::function<void(const InstanceMessage&)>;

  // Call only while holding the InstanceLock: replaces a stale socket.
  static std::shared_ptr<InstanceServer> listen(AsioLoop& loop, const std::filesystem::path& directory,
                                                Handler handler, InstanceServerOptions options = {});
  ~InstanceServer();
  void close();

 private:
  struct Impl;
  explicit InstanceServer(std::unique_ptr<Impl> impl);
  void accept();
  std::unique_ptr<Impl> impl_;
};

// Sends the message to the running instance, waiting within the limit for
// one that is still starting to listen; false when none takes it in time.
// Blocking: meant for a start that then exits.
bool forwardToRunningInstance(const std::filesystem::path& directory, const InstanceMessage& message,
                              Duration limit = std::chrono::seconds(3));

}  // namespace orvane::shell
