// The local control server: the sign-in, account and control-plane APIs and
// the signaling relay behind one HTTPS listener on 127.0.0.1.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/testing/test_certificates.h"
#include "control_plane_api.h"
#include "https_server.h"
#include "sign_in_api.h"
#include "turn_credentials.h"

namespace orvane::devserver {

struct DevServerOptions {
  // A SQLite file, or ":memory:".
  std::string databasePath = ":memory:";
  std::uint16_t port = 0;
  platform::testing::TestCertificates certificates;
  EmailCodeSink emailCodes;
  PairingCodeSink pairingCodes;
  std::optional<TurnSettings> turn;
  ConnectionLimits connections;
  // E-mail codes sent to one address in any hour.
  int emailCodesPerAddressHour = 10;
  // How long a phone that joined a standby room has to confirm the lease.
  std::chrono::milliseconds unconfirmedJoinLifetime = std::chrono::minutes(2);
  // A proxy's failure on demand, for tests of how clients take an answer
  // that is not the API's: while this file exists, it holds a path prefix,
  // and the next request under it is answered 502 with an HTML page (the
  // file is removed then).
  std::optional<std::filesystem::path> badGatewayFile;
};

class DevServer {
 public:
  explicit DevServer(DevServerOptions options);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  std::uint16_t port() const;
  // "https://127.0.0.1:<port>".
  std::string origin() const;
  // Serves until stop() is called.
  void wait();
  void stop();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace orvane::devserver
