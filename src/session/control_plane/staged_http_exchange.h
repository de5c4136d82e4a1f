// One HTTP exchange as two stages of a request budget: "connect" runs until
// the client reports the connection up (TCP, and TLS for https) and fails
// with the exchange's error when connecting fails; "headers" runs from then
// until the response head has arrived. Cancelling the budget aborts the
// exchange at any stage, body reading included.
#pragma once

#include <memory>

#include "core/async/future.h"
#include "platform/http_client.h"
#include "session/control_plane/http_request_budget.h"

namespace orvane::session {

Future<std::shared_ptr<platform::HttpResponse>> sendInStages(std::shared_ptr<HttpRequestBudget> budget,
                                                             std::shared_ptr<platform::HttpClient> http,
                                                             platform::HttpRequest request);

}  // namespace orvane::session
