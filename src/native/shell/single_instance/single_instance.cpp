/*
 * Keeps one instance per user with a file lock and carries messages to it over a UNIX socket. The
 * lock must be held before listening, because listening deletes whatever socket file is in the
 * folder. On the loop, the server accepts sockets of its own user and gives each to a Connection,
 * which reads a line, decodes it and passes it to the handler. The sending side blocks instead: it
 * connects, writes its line and waits for the instance to close the connection.
 */
#include "native/shell/single_instance/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <thread>

#include "core/errors.h"

namespace orvane::shell {
namespace {

namespace asio = boost::asio;
using Local = asio::local::stream_protocol;

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";

// The kernel records the peer's credentials when it connects, so the sender cannot choose them. A
// failed query counts as another user.
bool sameUser(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == ::geteuid();
}

// One accepted connection: read one line within the deadline, then close.
struct Connection : std::enable_shared_from_this<Connection> {
  Local::socket socket;
  asio::steady_timer deadline;
  std::string received;
  std::array<char, 1024> chunk{};
  // Held by reference, so the loop must outlive its connections.
  Loop& loop;
  std::function<void(const InstanceMessage&)> handler;

  Connection(Local::socket s, Loop& l, std::function<void(const InstanceMessage&)> h)
      : socket(std::move(s)), deadline(socket.get_executor()), loop(l), handler(std::move(h)) {}

  // The pending timer and the pending read each hold a shared pointer, and these alone keep the
  // connection alive once accept() has returned. When finish() cancels the timer, its callback
  // gets an error and does nothing but let go of its pointer.
  void start(Duration limit) {
    deadline.expires_after(limit);
    deadline.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (!error) self->finish();
    });
    read();
  }

  void read() {
    socket.async_read_some(asio::buffer(chunk), [self = shared_from_this()](const boost::system::error_code& error,
                                                                            std::size_t length) {
      // The deadline may have closed the socket while a completed read was already queued; its
      // bytes are then ignored.
      if (!self->socket.is_open()) return;
      if (error) {
        // The sender closes its side after its line; that is the end.
        if (error == asio::error::eof) self->deliver();
        self->finish();
        return;
      }
      self->received.append(self->chunk.data(), length);
      // Checked after each chunk of up to 1024 bytes, so a sender that never ends its line cannot
      // make the buffer grow without bound.
      if (self->received.size() > kMaxInstanceMessageBytes) return self->finish();
      // A line may arrive in pieces: "activ" and then "ate x\n" takes two reads before it is
      // delivered.
      if (self->received.ends_with('\n')) {
        self->deliver();
        return self->finish();
      }
      self->read();
    });
  }

  // Also reached at end of stream, where a line without its newline fails to decode and is
  // dropped.
  void deliver() {
    auto message = decodeInstanceMessage(received);
    received.clear();
    if (!message) return;
    loop.runTurn([this, message = std::move(*message)] { handler(message); });
  }

  // Closing is also the signal that forwardToRunningInstance waits for. The error is discarded
  // because nothing more is done with the socket.
  void finish() {
    deadline.cancel();
    boost::system::error_code ignored;
    socket.close(ignored);
  }
};

}  // namespace

std::filesystem::path instanceDirectory(const std::function<void(const std::string&)>& warn,
                                        const platform::XdgDirectories& xdg) {
  if (const auto runtime = xdg.runtimeDirectory()) return instanceDirectoryIn(*runtime);
  const std::filesystem::path replacement = xdg.runtimeReplacement("orvane-runtime");
  // The replacement has to exist as a private folder before the "orvane" folder is made inside it.
  platform::ensurePrivateFolder(replacement);
  warn("XDG_RUNTIME_DIR is not set to an absolute path; using " + replacement.string() + " in its place");
  return instanceDirectoryIn(replacement);
}

std::filesystem::path instanceDirectoryIn(const std::filesystem::path& runtimeDirectory) {
  std::filesystem::path directory = runtimeDirectory / "orvane";
  platform::openOwnDirectory(directory, true);
  return directory;
}

std::unique_ptr<InstanceLock> InstanceLock::tryAcquire(const std::filesystem::path& directory) {
  platform::UniqueFd folder = platform::openOwnDirectory(directory, true);
  // O_NOFOLLOW refuses a symbolic link placed under the lock's name, and O_CLOEXEC keeps programs
  // started later from inheriting the descriptor and with it the lock.
  int fd = ::openat(folder.get(), kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw FileSystemException("Cannot open the instance lock", (directory / kLockName).string());
  platform::UniqueFd file(fd);
  // The lock belongs to this open file, so the kernel drops it when the descriptor closes, even
  // after a crash. The file itself stays behind and means nothing without the lock. A second
  // attempt within the same process fails too, since it opens the file anew.
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return nullptr;
  return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(file)));
}

struct InstanceServer::Impl {
  AsioLoop& loop;
  Local::acceptor acceptor;
  Handler handler;
  InstanceServerOptions options;
  std::filesystem::path path;

  Impl(AsioLoop& l, Handler h, InstanceServerOptions o, std::filesystem::path p)
      : loop(l), acceptor(l.context()), handler(std::move(h)), options(o), path(std::move(p)) {}
};

std::shared_ptr<InstanceServer> InstanceServer::listen(AsioLoop& loop, const std::filesystem::path& directory,
                                                       Handler handler, InstanceServerOptions options) {
  std::filesystem::path path = directory / kSocketName;
  // The terminating NUL must fit as well: with Linux's 108-byte sun_path, 107 characters are the
  // longest path accepted.
  if (path.string().size() >= sizeof(sockaddr_un::sun_path)) throw FileSystemException("Socket path too long", path);
  // The lock says no other instance listens: whatever socket is there is stale.
  ::unlink(path.c_str());
  auto impl = std::make_unique<Impl>(loop, std::move(handler), options, path);
  boost::system::error_code error;
  impl->acceptor.open(Local(), error);
  if (!error) impl->acceptor.bind(Local::endpoint(path.string()), error);
  if (!error) impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) throw FileSystemException("Cannot listen on the instance socket: " + error.message(), path);
  std::shared_ptr<InstanceServer> server(new InstanceServer(std::move(impl)));
  // Accepting starts here and not in the constructor because weak_from_this() needs a shared_ptr
  // that already owns the server.
  server->accept();
  return server;
}

InstanceServer::InstanceServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

InstanceServer::~InstanceServer() { close(); }

void InstanceServer::close() {
  // A second call, such as the destructor's after an explicit close, must stop here: by then the
  // path may hold the socket of a newer instance, which the unlink would remove.
  if (!impl_->acceptor.is_open()) return;
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
  ::unlink(impl_->path.c_str());
}

void InstanceServer::accept() {
  // A weak pointer lets the server be destroyed while an accept is pending; the callback then
  // finds nothing to lock and returns.
  std::weak_ptr<InstanceServer> weak = weak_from_this();
  impl_->acceptor.async_accept([weak](const boost::system::error_code& error, Local::socket socket) {
    auto self = weak.lock();
    if (!self || !self->impl_->acceptor.is_open()) return;
    if (!error && sameUser(socket.native_handle())) {
      // The connection gets its own copy of the handler, so it can finish its line after the
      // server is gone.
      auto connection = std::make_shared<Connection>(std::move(socket), self->impl_->loop, self->impl_->handler);
      connection->start(self->impl_->options.readDeadline);
    }
    self->accept();
  });
}

namespace {

// A connected socket to the instance, trying again until the deadline: an
// instance that has just taken the lock may not listen yet.
platform::UniqueFd connectToInstance(const sockaddr_un& address, Clock::time_point deadline) {
  while (true) {
    // Each try uses a new socket, as the state of one whose connect failed is not specified.
    platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return {};
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return socket;
    // ENOENT means the socket file is not there yet, ECONNREFUSED that it exists but nobody
    // listens. Both can pass while an instance starts; other errors end the attempt.
    if (errno != ECONNREFUSED && errno != ENOENT) return {};
    // Gives up when the next pause would reach the deadline: with 40 ms left it returns at once.
    if (Clock::now() + std::chrono::milliseconds(50) >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int remainingMillis(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // poll() takes a negative timeout as "wait forever", so a deadline already past must become 0.
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

bool forwardToRunningInstance(const std::filesystem::path& directory, const InstanceMessage& message,
                              Duration limit) {
  std::string line = encodeInstanceMessage(message);
  std::string path = (directory / kSocketName).string();
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  // copy() writes no terminating NUL; the zeroed address and the size check above supply it.
  path.copy(address.sun_path, path.size());
  Clock::time_point deadline = Clock::now() + limit;
  platform::UniqueFd socket = connectToInstance(address, deadline);
  if (!socket.valid()) return false;
  std::size_t sent = 0;
  while (sent < line.size()) {
    pollfd writable{socket.get(), POLLOUT, 0};
    if (::poll(&writable, 1, remainingMillis(deadline)) != 1) return false;
    // MSG_NOSIGNAL turns a connection closed early into an error instead of a SIGPIPE that would
    // end the process. MSG_DONTWAIT leaves the waiting to poll(), which knows the deadline.
    ssize_t n = ::send(socket.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(socket.get(), SHUT_WR);
  // The instance closes its side once it has read the line.
  pollfd closed{socket.get(), POLLIN, 0};
  // End of stream counts as readable, and the server never writes, so readiness here means that it
  // has closed its side.
  return ::poll(&closed, 1, remainingMillis(deadline)) == 1;
}

}  // namespace orvane::shell
