/*
 * Watches the kernel's link and address notifications and answers each relevant one by re-reading
 * the full list of kinds. create() builds a stream controller whose callbacks open the socket for
 * the first listener and drop it after the last; readNext() starts one read, onDatagram() handles
 * it and starts the next. The messages serve as a trigger alone, and their contents are not used
 * to update state. Callbacks hold weak pointers, so neither a pending read nor the controller
 * keeps the source alive.
 */
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <cstring>

#include "core/async/asio_loop.h"
#include "core/errors.h"
#include "platform/netmon.h"

namespace orvane::platform {

namespace asio = boost::asio;

bool reportsChange(const char* data, std::size_t size) {
  std::size_t offset = 0;
  // The offset never exceeds size, as the step at the end is clamped, so the unsigned subtraction
  // cannot wrap.
  while (size - offset >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    // Copied out because a char buffer need not be aligned for nlmsghdr.
    std::memcpy(&header, data + offset, sizeof header);
    if (header.nlmsg_len < sizeof header || header.nlmsg_len > size - offset) return true;
    switch (header.nlmsg_type) {
      case RTM_NEWLINK:
      case RTM_DELLINK:
      case RTM_NEWADDR:
      case RTM_DELADDR:
        return true;
      default:
        break;
    }
    // The last message's padding may be missing; a length that is not
    // padded never steps past the datagram.
    offset += std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), size - offset);
  }
  // Left-over bytes too few for a header count as a change: 20 bytes with one 16-byte unrelated
  // message leave 4 and give true. An empty datagram gives false.
  return offset != size;
}

struct LinuxNetworkPathSource::Impl {
  // Not owned; the loop must outlive the source.
  AsioLoop* loop = nullptr;
  std::filesystem::path sysfsNetRoot;
  std::unique_ptr<StreamController<std::vector<std::string>>> changes;
  std::unique_ptr<asio::posix::stream_descriptor> socket;
  // Reads land here after async_read_some has returned, so it lives in Impl and not on the stack.
  std::array<char, 32768> buffer{};
  bool closed = false;
};

LinuxNetworkPathSource::LinuxNetworkPathSource(std::filesystem::path sysfsNetRoot)
    : impl_(std::make_unique<Impl>()) {
  impl_->loop = dynamic_cast<AsioLoop*>(&Loop::current());
  if (impl_->loop == nullptr) throw StateError("The network path monitor needs an AsioLoop");
  impl_->sysfsNetRoot = std::move(sysfsNetRoot);
}

LinuxNetworkPathSource::~LinuxNetworkPathSource() = default;

std::shared_ptr<LinuxNetworkPathSource> LinuxNetworkPathSource::create(std::filesystem::path sysfsNetRoot) {
  std::shared_ptr<LinuxNetworkPathSource> source(new LinuxNetworkPathSource(std::move(sysfsNetRoot)));
  std::weak_ptr<LinuxNetworkPathSource> weak = source;
  auto open = [weak] {
    auto self = weak.lock();
    if (!self || self->impl_->closed || self->impl_->socket) return;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
      self->impl_->changes->addError(
          std::make_exception_ptr(SocketException(std::string("Cannot open rtnetlink: ") + std::strerror(errno))));
      return;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      // Saved because close() may overwrite errno before the message is built.
      const int error = errno;
      ::close(fd);
      self->impl_->changes->addError(
          std::make_exception_ptr(SocketException(std::string("Cannot bind rtnetlink: ") + std::strerror(error))));
      return;
    }
    // The descriptor takes over fd, so resetting it closes the socket and cancels a pending read.
    self->impl_->socket = std::make_unique<asio::posix::stream_descriptor>(self->impl_->loop->context(), fd);
    self->readNext();
  };
  auto stop = [weak] {
    if (auto self = weak.lock()) self->impl_->socket.reset();
  };
  // Made after the source because the callbacks need its weak pointer; a strong one would form a
  // cycle through Impl and the controller.
  source->impl_->changes = std::make_unique<StreamController<std::vector<std::string>>>(open, stop);
  return source;
}

void LinuxNetworkPathSource::readNext() {
  std::weak_ptr<LinuxNetworkPathSource> weak = weak_from_this();
  impl_->socket->async_read_some(
      asio::buffer(impl_->buffer), [weak](const boost::system::error_code& ec, std::size_t size) {
        auto self = weak.lock();
        if (!self || ec == asio::error::operation_aborted) return;
        self->impl_->loop->runTurn([&] { self->onDatagram(ec, size); });
      });
}

void LinuxNetworkPathSource::onDatagram(const boost::system::error_code& ec, std::size_t size) {
  if (impl_->closed || !impl_->socket) return;
  // ENOBUFS: the kernel dropped notifications; the state must be re-read.
  const bool overrun = ec == boost::system::errc::no_buffer_space;
  if (ec && !overrun) {
    impl_->socket.reset();
    impl_->changes->addError(std::make_exception_ptr(SocketException("rtnetlink read failed: " + ec.message())));
    return;
  }
  if (overrun || reportsChange(impl_->buffer.data(), size)) {
    // A failed re-read goes to listeners as an error and leaves the socket open, unlike a failed
    // read above.
    try {
      impl_->changes->add(interfaceKinds(impl_->sysfsNetRoot, activeInterfaceNames()));
    } catch (...) {
      impl_->changes->addError(std::current_exception());
    }
  }
  readNext();
}

Future<std::vector<std::string>> LinuxNetworkPathSource::currentKinds() {
  try {
    return makeReadyFuture(interfaceKinds(impl_->sysfsNetRoot, activeInterfaceNames()));
  } catch (...) {
    return makeFailedFuture<std::vector<std::string>>(std::current_exception());
  }
}

Stream<std::vector<std::string>> LinuxNetworkPathSource::changes() { return impl_->changes->stream(); }

void LinuxNetworkPathSource::close() {
  if (impl_->closed) return;
  // Set first, so that a listener arriving later cannot make open create another socket.
  impl_->closed = true;
  impl_->socket.reset();
  impl_->changes->close();
}

bool LinuxNetworkPathSource::isWatching() const { return impl_->socket != nullptr; }

}  // namespace orvane::platform
