/*
 * Answers HTTP requests from memory. A closed client refuses them; otherwise send() records the
 * request and either answers within the same call or, with a connector set, hands it to a
 * coroutine that waits for the connection. Both paths call onConnected before the handler.
 */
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
  // Recorded before connecting, so a request whose connection fails is still listed.
  requests_.push_back(request);
  if (connector_) return connectThenAnswer(connector_(request), handler_, std::move(request), std::move(options));
  if (options.onConnected) options.onConnected();
  return answer(handler_, requests_.back(), options);
}

// Takes its parameters by value: the coroutine frame must own them after send() has returned.
Task<std::shared_ptr<HttpResponse>> FakeHttpClient::connectThenAnswer(Future<void> connecting, Handler handler,
                                                                      HttpRequest request,
                                                                      HttpRequestOptions options) {
  // A failed connection throws here, so neither onConnected nor the handler runs.
  co_await connecting;
  if (options.onConnected) options.onConnected();
  auto answering = answer(handler, request, options);
  co_return co_await answering;
}

Future<std::shared_ptr<HttpResponse>> FakeHttpClient::answer(const Handler& handler, const HttpRequest& request,
                                                             const HttpRequestOptions& options) {
  if (handler) return handler(request, options);
  return makeReadyFuture(HttpResponse::withBody(HttpResponseHead{200, "OK", {}, 0}, {}));
}

}  // namespace orvane::platform::testing
