// The engine: makes peer connections from a configuration map.
//
// How every call of the engine and its objects (peer_connection.h) fails:
// - Thrown at once, before anything was asked of the engine, when the call
//   could never succeed as made (preconditions): ArgumentError for
//   malformed or inconsistent arguments (an unparsable configuration or
//   description, an unknown description type, a negotiated channel without
//   an id, a message larger than the peer accepts, ...), StateError for a
//   call the object's state forbids (a closed connection, a channel that is
//   not open).
// - The returned future fails when a well-formed request was refused or
//   could not be carried out by the engine (its refusals): webrtcbin
//   answering with an error or not at all, a transceiver, channel, TURN
//   server or ICE restart it would not take, a pipeline that would not
//   start. These are StateErrors unless a method says otherwise.
// A caller that awaits the call sees both the same way; one that only
// holds the future must be ready for the first kind at the call.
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

  // configuration: see RtcConfiguration::fromMap. ArgumentError (thrown)
  // when it is malformed.
  virtual Future<std::shared_ptr<PeerConnection>> createPeerConnection(ValueMap configuration) = 0;
};

}  // namespace orvane::rtc
