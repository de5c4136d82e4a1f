/*
 * Forwards requests to the shared client under a fresh token that merges the caller's cancellation
 * with the wrapper's own, so closing reaches this wrapper's requests alone.
 */
#include "host/controller/shared_http_client.h"

#include <utility>

#include "core/errors.h"

namespace orvane::host {

SharedHttpClient::SharedHttpClient(std::shared_ptr<platform::HttpClient> shared) : shared_(std::move(shared)) {}

Future<std::shared_ptr<platform::HttpResponse>> SharedHttpClient::send(platform::HttpRequest request,
                                                                       platform::HttpRequestOptions options) {
  if (closing_.isCancelled()) {
    // The refusal arrives through the future, not as a throw from send().
    return makeFailedFuture<std::shared_ptr<platform::HttpResponse>>(
        std::make_exception_ptr(StateError("The HTTP client is closed")));
  }
  // The request ends when its caller cancels it or when this wrapper closes,
  // whichever comes first.
  platform::CancellationToken either;
  // Must precede the replacement of options.cancellation below; afterwards the caller's token
  // would no longer be reachable here.
  options.cancellation.onCancel([either] { either.cancel(); });
  closing_.onCancel([either] { either.cancel(); });
  options.cancellation = either;
  return shared_->send(std::move(request), std::move(options));
}

void SharedHttpClient::close() { closing_.cancel(); }

}  // namespace orvane::host
