#include "platform/fake/fake_http_client.h"

namespace orvane::platform::testing {

void FakeHttpClient::respondWith(int status, std::string reason, HttpHeaders headers, std::string body) {
  setHandler([status, reason, headers, body](const HttpRequest&, const HttpRequestOptions&) {
    HttpResponseHead head{status, reason, headers, body.size()};
    return makeReadyFuture(HttpResponse::withBody(std::move(head), Bytes(body.begin(), body.end())));
  });
}

Future<std::shared_ptr<HttpResponse>> FakeHttpClient::send(HttpRequest request, HttpRequestOptions options) {
  if (closed_) {
    return makeFailedFuture<std::shared_ptr<HttpResponse>>(
        std::make_exception_ptr(StateError("The HTTP client is closed")));
  }
  requests_.push_back(request);
  if (handler_) return handler_(requests_.back(), options);
  return makeReadyFuture(HttpResponse::withBody(HttpResponseHead{200, "OK", {}, 0}, {}));
}

}  // namespace orvane::platform::testing
