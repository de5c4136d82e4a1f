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

  // Answers 200 with an empty body until a handler is set.
  void setHandler(Handler handler) { handler_ = std::move(handler); }
  // Convenience: every request gets this status, headers and body.
  void respondWith(int status, std::string reason, HttpHeaders headers, std::string body);

  const std::vector<HttpRequest>& requests() const { return requests_; }
  bool isClosed() const { return closed_; }

  Future<std::shared_ptr<HttpResponse>> send(HttpRequest request, HttpRequestOptions options = {}) override;
  void close() override { closed_ = true; }

 private:
  Handler handler_;
  std::vector<HttpRequest> requests_;
  bool closed_ = false;
};

}  // namespace orvane::platform::testing
