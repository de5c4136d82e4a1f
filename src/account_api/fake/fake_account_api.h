// An account API on the fake loop for tests of the rooms above: routes each
// request by method and path (without the query) to a handler the test sets,
// records every request, and answers 404 "not_found" otherwise.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "account_api/account_api_client.h"
#include "account_api/account_api_transport.h"
#include "core/value.h"

namespace orvane::account_api::fake {

struct FakeAnswer {
  int status = 200;
  std::string body;
};

class FakeAccountApi final : public AccountApiTransport, public std::enable_shared_from_this<FakeAccountApi> {
 public:
  using Handler = std::function<Future<FakeAnswer>(const AccountApiTransportRequest&)>;

  static Handler answer(int status, Value body);
  static Handler refuse(int status, std::string code, std::string error = "refused");
  // Never answers until releaseHung().
  Handler hang();

  // "POST /v1/devices/register", or with "*" standing for one path segment
  // ("DELETE /v1/devices/*"); later calls replace the lasting handler.
  void route(const std::string& route, Handler handler) { routes_[route] = std::move(handler); }
  // Used by the next request to the route, before the lasting handler.
  void once(const std::string& route, Handler handler) { once_[route].push_back(std::move(handler)); }

  Future<AccountApiTransportResponse> send(AccountApiTransportRequest request) override;
  void close() override { ++closes; }

  // A client of this fake for the origin.
  std::shared_ptr<AccountApiClient> client(const std::string& origin = "https://api.example.com");

  std::vector<AccountApiTransportRequest> requestsTo(const std::string& route) const;
  void releaseHung();

  std::vector<AccountApiTransportRequest> requests;
  int closes = 0;

 private:
  static Task<AccountApiTransportResponse> respond(Future<FakeAnswer> pending);
  static bool matches(const std::string& pattern, const std::string& route);
  static std::string routeOf(const AccountApiTransportRequest& request);
  std::map<std::string, Handler> routes_;
  std::map<std::string, std::deque<Handler>> once_;
  std::vector<Completer<FakeAnswer>> hung_;
};

// Records of the API in their wire form.
ValueMap accountObject(std::string accountId = "account-1");
ValueMap deviceObject(std::string deviceId, std::string trustState = "trusted", bool remoteEnabled = false,
                      std::string role = "host");

}  // namespace orvane::account_api::fake
