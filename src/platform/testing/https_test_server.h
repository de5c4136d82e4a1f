// A scripted HTTP/1.1 server for tests, plain or TLS, on 127.0.0.1 with an
// ephemeral port. It runs on its own threads (one accepting, one per
// connection, blocking I/O), so a test drives the client on its own AsioLoop
// and simply waits. Each connection serves one request.
//
// The handler sees the request exactly as it arrived (method, target, header
// list in order, body) and returns a ScriptedResponse, which is written as
// raw bytes so that tests can send what a correct server never would.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_types.h"
#include "platform/testing/test_certificates.h"

namespace orvane::platform::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  HttpHeaders headers;
  std::string body;
};

struct ScriptedResponse {
  int status = 200;
  std::string reason = "OK";
  HttpHeaders headers;  // written in this order, as given
  std::string body;
  // The Content-Length written after the headers: body.size() when unset.
  // Ignored when chunked or when headers already hold a Content-Length.
  std::optional<std::uint64_t> declaredLength;
  bool chunked = false;          // Transfer-Encoding: chunked, one chunk per piece
  bool omitContentLength = false;  // a close-delimited body
  // Over TLS, end a close-delimited body by closing TCP without a close_notify.
  bool finWithoutCloseNotify = false;
  std::chrono::milliseconds delayBeforeHead{0};
  // The body goes out in pieces of pieceSize bytes with pieceDelay between them.
  std::size_t pieceSize = 0;  // 0: one piece
  std::chrono::milliseconds pieceDelay{0};
  // Close the connection at once without answering.
  bool closeWithoutAnswer = false;
  // Keep the connection open without answering until the server stops.
  bool hang = false;

  static ScriptedResponse text(int status, std::string reason, std::string body);
};

using ScriptedHandler = std::function<ScriptedResponse(const RecordedRequest&)>;

class HttpsTestServer {
 public:
  enum class Mode {
    plain,
    tls,
    // Accepts TCP connections but never reads, writes or starts TLS (for
    // handshake and write deadlines).
    silent,
  };

  explicit HttpsTestServer(Mode mode, TestCertificates certificates = TestCertificates::create());
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  // Thread-safe; the default answers 200 "OK" with an empty body.
  void setHandler(ScriptedHandler handler);

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string origin() const;
  // The same with "localhost" as the host (the certificate's DNS name).
  std::string localhostOrigin() const;
  const TestCertificates& certificates() const;

  // Every complete request so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // Connections accepted so far.
  int connectionCount() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::platform::testing
