#include "account_api/account_api_transport.h"

namespace orvane::account_api {

Future<AccountApiTransportResponse> IoAccountApiTransport::send(AccountApiTransportRequest request) {
  return exchange(client_, std::move(request));
}

// Stages are started before they are awaited: GCC 12 destroys a capturing
// lambda that is a temporary of a co_await operand twice.
Task<AccountApiTransportResponse> IoAccountApiTransport::exchange(std::shared_ptr<platform::HttpClient> client,
                                                                  AccountApiTransportRequest request) {
  const auto budget = request.requestBudget;
  platform::CancellationToken cancellation;
  auto connecting = budget->wait<void>("connect", [budget, cancellation] {
    budget->onCancel([cancellation] { cancellation.cancel(); });
    if (budget->isCancelled()) throw platform::HttpException("Request cancelled");
    return makeReadyFuture();
  });
  co_await connecting;
  platform::HttpRequest http{request.method, request.address, {}, request.body.value_or("")};
  for (const auto& [name, value] : request.headers) http.headers.push_back({name, value});
  platform::HttpRequestOptions options;
  options.cancellation = cancellation;
  auto heading = budget->wait<std::shared_ptr<platform::HttpResponse>>(
      "headers", [client, http, options] { return client->send(http, options); });
  const std::shared_ptr<platform::HttpResponse> response = co_await heading;
  co_return AccountApiTransportResponse{
      response->statusCode(), response->reasonPhrase(),
      response->contentLength() ? static_cast<std::int64_t>(*response->contentLength()) : -1,
      [response](std::size_t maxBytes) { return response->readBody(maxBytes); }};
}

}  // namespace orvane::account_api
