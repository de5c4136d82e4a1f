// The signaling socket on the platform's WebSocket client.
#pragma once

#include <memory>

#include "platform/websocket_client.h"
#include "session/transport/signaling_socket.h"

namespace orvane::session {

// Keeps no state of a single connection, so one instance can serve repeated attempts; each connect
// builds its own options.
class PlatformSignalingSocketConnector final : public SignalingSocketConnector {
 public:
  explicit PlatformSignalingSocketConnector(
      std::shared_ptr<platform::WebSocketConnector> connector);

  Future<std::shared_ptr<SignalingSocket>> connect(const std::string& uri,
                                                   const HeaderFields& headers, Duration timeout,
                                                   platform::CancellationToken abort) override;

 private:
  // Must not be null: connect dereferences it unchecked. Shared ownership keeps it alive as long
  // as this object.
  std::shared_ptr<platform::WebSocketConnector> connector_;
};

}  // namespace orvane::session
