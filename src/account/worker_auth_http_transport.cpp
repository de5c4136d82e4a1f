/*
 * Carries one sign-in request over the platform HTTP client and returns its status with the fully
 * read, size-limited body.
 */
#include "account/worker_auth_http_transport.h"

#include "account/worker_auth_session.h"

namespace orvane::account {

Future<WorkerAuthHttpResponse> IoWorkerAuthHttpTransport::send(WorkerAuthHttpRequest request) {
  return exchange(client_, std::move(request));
}

// Static, with the client passed by value: the coroutine frame owns a reference, so destroying the
// transport during an exchange leaves the client alive.
Task<WorkerAuthHttpResponse> IoWorkerAuthHttpTransport::exchange(std::shared_ptr<platform::HttpClient> client,
                                                                 WorkerAuthHttpRequest request) {
  platform::HttpRequest http{std::move(request.method), std::move(request.address), {}, std::move(request.body)};
  for (auto& [name, value] : request.headers) http.headers.push_back({name, value});
  platform::HttpRequestOptions options;
  // The stages share one end time, so 35 seconds bounds the whole exchange, not each stage.
  options.deadlines = platform::HttpStageDeadlines::all(Loop::current().now() + kExchangeLimit);
  auto response = co_await client->send(std::move(http), options);
  Bytes body;
  try {
    body = co_await response->readBody(kMaxWorkerAuthResponseBytes);
  } catch (const platform::HttpBodyTooLargeException&) {
    throw WorkerAuthSessionFormatException("response size");
  }
  co_return WorkerAuthHttpResponse{response->statusCode(), std::move(body)};
}

}  // namespace orvane::account
