#include "account_api/account_api_transport.h"

namespace orvane::account_api {

Future<AccountApiTransportResponse> IoAccountApiTransport::send(AccountApiTransportRequest request) {
  return exchange(client_, std::move(request));
}

Task<AccountApiTransportResponse> IoAccountApiTransport::exchange(std::shared_ptr<platform::HttpClient> client,
                                                                  AccountApiTransportRequest request) {
  platform::CancellationToken cancellation;
  request.requestBudget->onCancel([cancellation] { cancellation.cancel(); });
  if (request.requestBudget->isCancelled()) throw platform::HttpException("Request cancelled");
  platform::HttpRequest http{request.method, request.address, {}, request.body.value_or("")};
  for (const auto& [name, value] : request.headers) http.headers.push_back({name, value});
  platform::HttpRequestOptions options;
  options.cancellation = cancellation;
  const std::shared_ptr<platform::HttpResponse> response = co_await client->send(std::move(http), options);
  co_return AccountApiTransportResponse{
      response->statusCode(), response->reasonPhrase(),
      response->contentLength() ? static_cast<std::int64_t>(*response->contentLength()) : -1,
      [response](std::size_t maxBytes) { return response->readBody(maxBytes); }};
}

}  // namespace orvane::account_api
