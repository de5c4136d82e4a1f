// The HTTP transport of the account API.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/future.h"
#include "core/value.h"
#include "platform/http_client.h"
#include "session/control_plane/header_fields.h"
#include "session/control_plane/http_request_budget.h"

namespace orvane::account_api {

struct AccountApiTransportRequest {
  std::string method;
  std::string address;
  session::HeaderFields headers;
  std::optional<std::string> body;
  std::shared_ptr<session::HttpRequestBudget> requestBudget;
};

struct AccountApiTransportResponse {
  int statusCode = 0;
  std::string reasonPhrase;
  std::int64_t contentLength = -1;  // -1 when the answer declares none
  // Reads the body once; fails with platform::HttpBodyTooLargeException as
  // soon as more than maxBytes arrive.
  std::function<Future<Bytes>(std::size_t maxBytes)> readBody;
};

class AccountApiTransport {
 public:
  virtual ~AccountApiTransport() = default;
  virtual Future<AccountApiTransportResponse> send(AccountApiTransportRequest request) = 0;
  // Ends every open exchange.
  virtual void close() = 0;
};

// Over one platform HTTP client, which never follows redirects. Cancelling
// the request budget aborts the exchange, body reading included; the
// response keeps the exchange's state alive for as long as its body reader
// is held, whoever stopped waiting for it.
class IoAccountApiTransport final : public AccountApiTransport {
 public:
  explicit IoAccountApiTransport(std::shared_ptr<platform::HttpClient> client) : client_(std::move(client)) {}
  Future<AccountApiTransportResponse> send(AccountApiTransportRequest request) override;
  void close() override { client_->close(); }

 private:
  static Task<AccountApiTransportResponse> exchange(std::shared_ptr<platform::HttpClient> client,
                                                    AccountApiTransportRequest request);
  std::shared_ptr<platform::HttpClient> client_;
};

}  // namespace orvane::account_api
