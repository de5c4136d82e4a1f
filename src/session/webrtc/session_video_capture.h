// The desktop capture control as a session uses it. The host controller owns
// one capture controller and shares it with its sessions. Each preparation of
// the standby stream names a new owner, and a session releases the streams
// only as their owner, so a late close of an old session never tears down
// what a newer session prepared.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/async/future.h"
#include "protocol/remote_source.h"
#include "rtc/media_stream.h"

namespace orvane::session {

struct SessionStandbyStream {
  std::uint64_t owner = 0;
  // The reusable stream, or none when it cannot be made.
  std::shared_ptr<rtc::MediaStream> stream;
};

struct SessionCaptureResult {
  std::shared_ptr<rtc::MediaStream> stream;
  // The reusable standby track now carries the source (switched in place).
  bool reusedStandby = false;
};

class SessionVideoCapture {
 public:
  virtual ~SessionVideoCapture() = default;

  // The reusable standby stream under a new owner.
  virtual Future<SessionStandbyStream> prepareStandbyStream() = 0;
  virtual Future<SessionCaptureResult> capture(protocol::RemoteSource source, std::function<bool()> stillWanted) = 0;
  virtual Future<void> stopCapture() = 0;
  // The stream of the source being captured, or none.
  virtual std::shared_ptr<rtc::MediaStream> activeStream() const = 0;
  // The reusable stream when one is held, else none.
  virtual std::shared_ptr<rtc::MediaStream> reusableStream() const = 0;
  // Ends the capture and releases the reusable stream, but only while the
  // owner is the latest preparation's owner; otherwise nothing.
  virtual Future<void> dispose(std::uint64_t owner) = 0;
};

}  // namespace orvane::session
