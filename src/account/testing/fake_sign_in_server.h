// A sign-in API on the fake loop for authenticator tests: routes requests by
// method and path to handlers the test sets, and answers the configuration
// and refresh requests sensibly by default.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "account/testing/session_testing.h"
#include "account/worker_auth_http_transport.h"
#include "core/async/loop.h"
#include "core/async/timer.h"
#include "core/json.h"

namespace orvane::account::testing {

class FakeSignInServer final : public WorkerAuthHttpTransport {
 public:
  using Handler = std::function<Future<WorkerAuthHttpResponse>(const WorkerAuthHttpRequest&)>;

  static WorkerAuthHttpResponse json(int status, const std::string& text) {
    return WorkerAuthHttpResponse{status, Bytes(text.begin(), text.end())};
  }
  static Handler answer(int status, std::string text, Duration delay = {}) {
    return [status, text, delay](const WorkerAuthHttpRequest&) -> Future<WorkerAuthHttpResponse> {
      if (delay <= Duration::zero()) return makeReadyFuture(json(status, text));
      Completer<WorkerAuthHttpResponse> completer;
      Loop& loop = Loop::current();
      loop.addTimer(loop.now() + delay, [completer, status, text] { completer.complete(json(status, text)); });
      return completer.future();
    };
  }
  // Never answers.
  Handler hang() {
    return [this](const WorkerAuthHttpRequest&) {
      hung.emplace_back();
      return hung.back().future();
    };
  }

  FakeSignInServer() {
    route("GET /v1/auth/config?platform=macos",
          answer(200, R"({"methods":["emailOtp","google","apple"],)"
                      R"("emailOtp":{"codeLength":6,"expiresInSeconds":600,"resendAfterSeconds":60}})"));
  }

  // Every later request to the route uses this handler.
  void route(const std::string& route, Handler handler) { routes_[route] = std::move(handler); }
  // The next request to the route uses this handler, before the lasting one.
  void once(const std::string& route, Handler handler) { once_[route].push_back(std::move(handler)); }

  // A refresh answer: the next session for the same id and user.
  void answerRefreshes(Duration delay = {}, long long accessSeconds = 900) {
    route("POST /v1/auth/session/refresh", [this, delay, accessSeconds](const WorkerAuthHttpRequest&) {
      ++issued;
      const UtcMillis serverTime = kServerTime + issued * 1000;
      return answer(200,
                    envelopeText(sessionObject("session-1", "access-" + std::to_string(issued + 1),
                                               "refresh-" + std::to_string(issued + 1), "user-1", serverTime,
                                               accessSeconds)),
                    delay)(WorkerAuthHttpRequest{});
    });
  }

  Future<WorkerAuthHttpResponse> send(WorkerAuthHttpRequest request) override {
    requests.push_back(request);
    std::string key = request.method + " " + request.address.substr(request.address.find('/', 8));
    auto& queued = once_[key];
    if (!queued.empty()) {
      Handler handler = std::move(queued.front());
      queued.pop_front();
      return handler(request);
    }
    auto it = routes_.find(key);
    if (it == routes_.end()) return makeReadyFuture(json(404, R"({"error":"no route","code":"not_found"})"));
    return it->second(request);
  }

  std::vector<WorkerAuthHttpRequest> requestsTo(const std::string& path) const {
    std::vector<WorkerAuthHttpRequest> matching;
    for (const auto& request : requests) {
      if (request.address.ends_with(path)) matching.push_back(request);
    }
    return matching;
  }
  // A member of a request's JSON body.
  static Value bodyField(const WorkerAuthHttpRequest& request, const std::string& key) {
    return parseJson(request.body).asMap().get(key);
  }

  std::vector<WorkerAuthHttpRequest> requests;
  std::deque<Completer<WorkerAuthHttpResponse>> hung;
  int issued = 0;

 private:
  std::map<std::string, Handler> routes_;
  std::map<std::string, std::deque<Handler>> once_;
};

}  // namespace orvane::account::testing
