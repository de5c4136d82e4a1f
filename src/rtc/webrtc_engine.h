// The engine: makes peer connections from a configuration map.
#pragma once

#include <memory>

#include "core/async/future.h"
#include "core/value.h"
#include "rtc/peer_connection.h"

namespace orvane::rtc {

class WebRtcEngine {
 public:
  virtual ~WebRtcEngine() = default;

  // One-time start-up work (the DTLS certificate); later calls return the
  // same future. Peer connections may be made before it completes.
  virtual Future<void> initialize() = 0;

  // configuration: see RtcConfiguration::fromMap. ArgumentError when it is
  // malformed.
  virtual Future<std::shared_ptr<PeerConnection>> createPeerConnection(ValueMap configuration) = 0;
};

}  // namespace orvane::rtc
