/*
 * Sends a request through the platform client in stages and returns once the headers are in,
 * leaving the body to be read later through readBody.
 */
#include "account_api/account_api_transport.h"

#include "session/control_plane/staged_http_exchange.h"

namespace orvane::account_api {

Future<AccountApiTransportResponse> IoAccountApiTransport::send(AccountApiTransportRequest request) {
  return exchange(client_, std::move(request));
}

Task<AccountApiTransportResponse> IoAccountApiTransport::exchange(std::shared_ptr<platform::HttpClient> client,
                                                                  AccountApiTransportRequest request) {
  // A request without a body is sent with an empty one.
  platform::HttpRequest http{request.method, request.address, {}, request.body.value_or("")};
  for (const auto& [name, value] : request.headers) http.headers.push_back({name, value});
  auto heading = session::sendInStages(request.requestBudget, client, std::move(http));
  const std::shared_ptr<platform::HttpResponse> response = co_await heading;
  // The reader captures the response pointer, which keeps the response alive after this coroutine
  // ends. A missing content length becomes -1.
  co_return AccountApiTransportResponse{
      response->statusCode(), response->reasonPhrase(),
      response->contentLength() ? static_cast<std::int64_t>(*response->contentLength()) : -1,
      [response](std::size_t maxBytes) { return response->readBody(maxBytes); }};
}

}  // namespace orvane::account_api
