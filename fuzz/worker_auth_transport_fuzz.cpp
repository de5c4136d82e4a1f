// The sign-in transport's reading of the server's answer through the HTTP
// client: the input is what the server sends before it closes the
// connection (loopback_http_server.h).
#include "account/worker_auth_http_transport.h"
#include "account/worker_auth_session.h"
#include "loopback_http_server.h"

using orvane::fuzz::LoopbackHttpServer;
using orvane::fuzz::require;
using namespace orvane::account;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& server = LoopbackHttpServer::instance();
  server.answer(orvane::fuzz::viewOf(data, size));
  {
    IoWorkerAuthHttpTransport transport(LoopbackHttpServer::client());
    const auto call = transport.send({"POST", "https://api.example.com/v1/auth/sessions/refresh",
                                      {{"content-type", "application/json"}}, "{\"refreshToken\":\"r\"}"});
    // A body beyond the limit is the session's format error; every other
    // failure is the connection's or the answer's.
    if (LoopbackHttpServer::succeeded<WorkerAuthSessionFormatException, orvane::platform::HttpException,
                                      orvane::SocketException>(call)) {
      require(call.get().body.size() <= kMaxWorkerAuthResponseBytes);
    } else {
      try {
        std::rethrow_exception(call.error());
      } catch (const WorkerAuthSessionFormatException& error) {
        require(error.message() == "response size");
      } catch (const orvane::platform::HttpBodyTooLargeException&) {
        require(false);
      } catch (const orvane::Exception&) {
      }
    }
  }
  server.finish();
  return 0;
}
