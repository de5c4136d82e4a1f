#include "session/control_plane/staged_http_exchange.h"

namespace orvane::session {
namespace {

// Completes when the client reports the exchange's connection up, and fails
// with the exchange when it fails before that.
Future<void> connectionOf(const Future<std::shared_ptr<platform::HttpResponse>>& exchange,
                          Completer<void> connected) {
  exchange.onComplete([exchange, connected] {
    if (connected.isCompleted()) return;
    if (exchange.hasError()) {
      connected.completeError(exchange.error());
    } else {
      connected.complete();
    }
  });
  return connected.future();
}

}  // namespace

// The request is sent as soon as its connection is up; the stages split the
// exchange at that point. Stages are started before they are awaited: GCC 12
// destroys a capturing lambda that is a temporary of a co_await operand
// twice.
Future<std::shared_ptr<platform::HttpResponse>> sendInStages(std::shared_ptr<HttpRequestBudget> budget,
                                                             std::shared_ptr<platform::HttpClient> http,
                                                             platform::HttpRequest request) {
  platform::HttpRequestOptions options;
  Completer<void> connected;
  options.onConnected = [connected] { connected.complete(); };
  Future<std::shared_ptr<platform::HttpResponse>> exchange;
  auto connecting = budget->wait<void>("connect", [&] {
    const auto token = options.cancellation;
    budget->onCancel([token] { token.cancel(); });
    exchange = http->send(std::move(request), options);
    return connectionOf(exchange, connected);
  });
  co_await connecting;
  auto heading = budget->wait<std::shared_ptr<platform::HttpResponse>>("headers", [&] { return exchange; });
  co_return co_await heading;
}

}  // namespace orvane::session
