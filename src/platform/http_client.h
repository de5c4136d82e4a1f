// The HTTP/1.1 client interface and its Boost.Beast implementation.
//
// What the client sends is exactly what the caller gives: the method, the
// target as written (never normalised), the headers in the given order. It
// adds only "Host" (first, unless the caller gave one) and "Content-Length"
// (last, for a non-empty body or a POST, PUT or PATCH; unless the caller gave
// one). Redirects are never followed: a 3xx is returned like any response.
// Each request uses its own connection, closed when the body has been read or
// the response is dropped.
//
// Stage deadlines fail the request with TimeoutException ("HTTP <stage>
// deadline exceeded"); a fired CancellationToken or close() fails it with
// ConnectionAbortedException; network errors are SocketException, TLS errors
// (including certificate and host name verification) HandshakeException.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/future.h"
#include "core/value.h"
#include "platform/cancellation.h"
#include "platform/http_types.h"

namespace orvane {
class AsioLoop;
}

namespace orvane::platform {

struct HttpRequest {
  std::string method;  // sent as given
  std::string url;     // absolute http or https address (see HttpUrl)
  HttpHeaders headers;
  std::string body;
};

struct HttpRequestOptions {
  HttpStageDeadlines deadlines;
  // Firing it aborts the request at any stage, body reading included.
  CancellationToken cancellation;
  // Called on the loop once the connection is up (TCP, and TLS for https),
  // before the request is written; never when connecting fails.
  std::function<void()> onConnected;
};

struct HttpResponseHead {
  int statusCode = 0;
  std::string reasonPhrase;
  HttpHeaders headers;  // wire order, repeated names kept
  // The declared Content-Length; absent for chunked or close-delimited bodies.
  std::optional<std::uint64_t> contentLength;
};

// A response whose head has arrived; the body is read on demand.
class HttpResponse {
 public:
  // Reads the whole body (at most once). Fails with HttpBodyTooLargeException
  // when the declared length exceeds maxBytes, or as soon as the bytes read
  // would exceed maxBytes; the body deadline and the cancellation apply.
  using BodyReader = std::function<Future<Bytes>(std::size_t maxBytes)>;

  HttpResponse(HttpResponseHead head, BodyReader reader);
  // A response with a body already in memory (for fakes); the cap applies.
  static std::shared_ptr<HttpResponse> withBody(HttpResponseHead head, Bytes body);

  int statusCode() const { return head_.statusCode; }
  const std::string& reasonPhrase() const { return head_.reasonPhrase; }
  const HttpHeaders& headers() const { return head_.headers; }
  std::optional<std::uint64_t> contentLength() const { return head_.contentLength; }
  const HttpResponseHead& head() const { return head_; }

  Future<Bytes> readBody(std::size_t maxBytes);

 private:
  HttpResponseHead head_;
  BodyReader reader_;
  bool bodyTaken_ = false;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Connects, sends the request, and completes with the response head.
  virtual Future<std::shared_ptr<HttpResponse>> send(HttpRequest request,
                                                     HttpRequestOptions options = {}) = 0;
  // Aborts every request in flight (ConnectionAbortedException) and refuses
  // new ones (StateError "The HTTP client is closed").
  virtual void close() = 0;
};

struct BeastHttpClientOptions {
  // Extra certificate authorities (PEM) trusted besides the system store.
  std::vector<std::string> extraTrustedCaPem;
  // Off only in tests that must trust nothing but extraTrustedCaPem.
  bool useSystemTrustStore = true;
};

// The real client. Runs on the AsioLoop it was created on (Loop::current()
// must be an AsioLoop, else StateError). TLS verifies the peer's chain and
// host name and sends SNI.
class BeastHttpClient final : public HttpClient, public std::enable_shared_from_this<BeastHttpClient> {
 public:
  static std::shared_ptr<BeastHttpClient> create(BeastHttpClientOptions options = {});
  ~BeastHttpClient() override;

  Future<std::shared_ptr<HttpResponse>> send(HttpRequest request, HttpRequestOptions options = {}) override;
  void close() override;

  struct Impl;

 private:
  explicit BeastHttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::platform
