/*
 * Stands in for the network under a real AccountApiClient. A request is recorded, reduced to
 * method and path, and matched first against the one-time handlers, then against the lasting ones;
 * the handler's answer is then wrapped as a transport response. Handlers may answer at once or
 * stay pending until the test releases them, which lets tests hold a request in flight.
 */
#include "account_api/fake/fake_account_api.h"

#include <algorithm>

#include "core/json.h"

namespace orvane::account_api::fake {

// The body is turned into JSON once, when the handler is made, so repeated requests get the same
// text.
FakeAccountApi::Handler FakeAccountApi::answer(int status, Value body) {
  return [status, text = toJson(body)](const AccountApiTransportRequest&) {
    return makeReadyFuture(FakeAnswer{status, text});
  };
}

FakeAccountApi::Handler FakeAccountApi::refuse(int status, std::string code, std::string error) {
  return answer(status, Value(ValueMap{{"error", Value(std::move(error))}, {"code", Value(std::move(code))}}));
}

// The handler keeps a plain pointer to this fake and must not be called after the fake is gone.
FakeAccountApi::Handler FakeAccountApi::hang() {
  return [this](const AccountApiTransportRequest&) {
    hung_.emplace_back();
    return hung_.back().future();
  };
}

// The list is moved out before anything completes. A completion may lead to another hanging
// request, which then joins the fresh list instead of changing the one being walked.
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

bool FakeAccountApi::matches(const std::string& pattern, const std::string& route) {
  std::size_t p = 0;
  std::size_t r = 0;
  while (p < pattern.size() && r < route.size()) {
    if (pattern[p] == '*') {
      while (r < route.size() && route[r] != '/') ++r;
      ++p;
    } else if (pattern[p++] != route[r++]) {
      return false;
    }
  }
  return p == pattern.size() && r == route.size();
}

std::vector<AccountApiTransportRequest> FakeAccountApi::requestsTo(const std::string& route) const {
  std::vector<AccountApiTransportRequest> found;
  for (const auto& request : requests) {
    if (matches(route, routeOf(request))) found.push_back(request);
  }
  return found;
}

Future<AccountApiTransportResponse> FakeAccountApi::send(AccountApiTransportRequest request) {
  requests.push_back(request);
  const std::string key = routeOf(request);
  Handler handler;
  // Used-up queues stay in the map and are skipped here. Overlapping patterns are tried in the
  // map's text order, with no preference for an exact route.
  auto queued = std::find_if(once_.begin(), once_.end(),
                             [&key](const auto& entry) { return !entry.second.empty() && matches(entry.first, key); });
  if (queued != once_.end()) {
    handler = std::move(queued->second.front());
    queued->second.pop_front();
  } else if (auto it = routes_.find(key); it != routes_.end()) {
    // Among lasting handlers an exact route wins over a pattern.
    handler = it->second;
  } else if (auto pattern = std::find_if(routes_.begin(), routes_.end(),
                                         [&key](const auto& route) { return matches(route.first, key); });
             pattern != routes_.end()) {
    handler = pattern->second;
  } else {
    handler = refuse(404, "not_found", "no route");
  }
  return respond(handler(request));
}

// Takes the future by value, so it lives in the coroutine while the answer is pending.
Task<AccountApiTransportResponse> FakeAccountApi::respond(Future<FakeAnswer> pending) {
  const FakeAnswer answer = co_await pending;
  auto body = std::make_shared<Bytes>(answer.body.begin(), answer.body.end());
  AccountApiTransportResponse response;
  response.statusCode = answer.status;
  response.contentLength = static_cast<std::int64_t>(body->size());
  // The size argument is ignored: a read returns the whole body, and reading again returns it
  // again.
  response.readBody = [body](std::size_t) { return makeReadyFuture(*body); };
  co_return response;
}

// The client shares ownership of the fake, so the fake must itself be held by a shared_ptr;
// otherwise shared_from_this throws.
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
  // Worked out before trustState is moved into the map below.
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
