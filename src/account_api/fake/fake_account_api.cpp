#include "account_api/fake/fake_account_api.h"

#include "core/json.h"

namespace orvane::account_api::fake {

FakeAccountApi::Handler FakeAccountApi::answer(int status, Value body) {
  return [status, text = toJson(body)](const AccountApiTransportRequest&) {
    return makeReadyFuture(FakeAnswer{status, text});
  };
}

FakeAccountApi::Handler FakeAccountApi::refuse(int status, std::string code, std::string error) {
  return answer(status, Value(ValueMap{{"error", Value(std::move(error))}, {"code", Value(std::move(code))}}));
}

FakeAccountApi::Handler FakeAccountApi::hang() {
  return [this](const AccountApiTransportRequest&) {
    hung_.emplace_back();
    return hung_.back().future();
  };
}

void FakeAccountApi::releaseHung() {
  auto hung = std::move(hung_);
  hung_.clear();
  for (auto& completer : hung) completer.complete(FakeAnswer{503, R"({"error":"released","code":"released"})"});
}

std::string FakeAccountApi::routeOf(const AccountApiTransportRequest& request) {
  std::string path = request.address.substr(request.address.find('/', request.address.find("//") + 2));
  path = path.substr(0, path.find('?'));
  return request.method + " " + path;
}

std::vector<AccountApiTransportRequest> FakeAccountApi::requestsTo(const std::string& route) const {
  std::vector<AccountApiTransportRequest> found;
  for (const auto& request : requests) {
    if (routeOf(request) == route) found.push_back(request);
  }
  return found;
}

Future<AccountApiTransportResponse> FakeAccountApi::send(AccountApiTransportRequest request) {
  requests.push_back(request);
  const std::string key = routeOf(request);
  Handler handler;
  if (auto& queued = once_[key]; !queued.empty()) {
    handler = std::move(queued.front());
    queued.pop_front();
  } else if (auto it = routes_.find(key); it != routes_.end()) {
    handler = it->second;
  } else {
    handler = refuse(404, "not_found", "no route");
  }
  return respond(handler(request));
}

Task<AccountApiTransportResponse> FakeAccountApi::respond(Future<FakeAnswer> pending) {
  const FakeAnswer answer = co_await pending;
  auto body = std::make_shared<Bytes>(answer.body.begin(), answer.body.end());
  AccountApiTransportResponse response;
  response.statusCode = answer.status;
  response.contentLength = static_cast<std::int64_t>(body->size());
  response.readBody = [body](std::size_t) { return makeReadyFuture(*body); };
  co_return response;
}

std::shared_ptr<AccountApiClient> FakeAccountApi::client(const std::string& origin) {
  return std::make_shared<AccountApiClient>(
      origin, [](bool) { return makeReadyFuture(std::string("access-token")); }, shared_from_this());
}

ValueMap accountObject(std::string accountId) {
  return ValueMap{{"accountId", Value(std::move(accountId))},
                  {"status", "active"},
                  {"createdAtMs", 1000},
                  {"email", "ada@example.com"},
                  {"emailVerified", true}};
}

ValueMap deviceObject(std::string deviceId, std::string trustState, bool remoteEnabled, std::string role) {
  const bool revoked = trustState == "revoked";
  return ValueMap{{"deviceId", Value(std::move(deviceId))},
                  {"role", Value(std::move(role))},
                  {"displayName", "Ada's Mac"},
                  {"platform", "macos"},
                  {"trustState", Value(std::move(trustState))},
                  {"remoteEnabled", remoteEnabled},
                  {"lastSeenAtMs", nullptr},
                  {"createdAtMs", 1000},
                  {"revokedAtMs", revoked ? Value(2000) : Value(nullptr)}};
}

}  // namespace orvane::account_api::fake
