// An HttpClient for unit tests: records every request and answers through a
// handler the test sets.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/http_client.h"

namespace orvane::platform::testing {

class FakeHttpClient final : public HttpClient {
 public:
  using Handler = std::function<Future<std::shared_ptr<HttpResponse>>(const HttpRequest&,
                                                                     const HttpRequestOptions&)>;
  // How the connection of a request comes up: the handler answers once the
  // future completes, and a failure fails the request unanswered.
  using Connector = std::function<Future<void>(const HttpRequest&)>;

  // Answers 200 with an empty body until a handler is set.
  void setHandler(Handler handler) { handler_ = std::move(handler); }
  // Convenience: every request gets this status, headers and body.
  void respondWith(int status, std::string reason, HttpHeaders headers, std::string body);
  // Connections come up at once until a connector is set.
  void setConnector(Connector connector) { connector_ = std::move(connector); }

  const std::vector<HttpRequest>& requests() const { return requests_; }
  bool isClosed() const { return closed_; }

  Future<std::shared_ptr<HttpResponse>> send(HttpRequest request, HttpRequestOptions options = {}) override;
  void close() override { closed_ = true; }

 private:
  // The handler's answer once the connection is up; the handler is the one
  // set when the request was sent.
  static Task<std::shared_ptr<HttpResponse>> connectThenAnswer(Future<void> connecting, Handler handler,
                                                               HttpRequest request, HttpRequestOptions options);
  static Future<std::shared_ptr<HttpResponse>> answer(const Handler& handler, const HttpRequest& request,
                                                      const HttpRequestOptions& options);

  Handler handler_;
  Connector connector_;
  std::vector<HttpRequest> requests_;
  bool closed_ = false;
};

}  // namespace orvane::platform::testing
