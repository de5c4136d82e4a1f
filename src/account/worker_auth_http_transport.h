// The sign-in API client's only way to the network.
#pragma once

#include <memory>
#include <string>

#include "account/account_request_signer.h"
#include "core/async/future.h"
#include "core/value.h"
#include "platform/http_client.h"

namespace orvane::account {

struct WorkerAuthHttpRequest {
  std::string method;
  std::string address;  // absolute
  SignatureHeaders headers;
  std::string body;  // empty: no body
};

struct WorkerAuthHttpResponse {
  int statusCode = 0;
  Bytes body;  // at most kMaxWorkerAuthResponseBytes
};

inline constexpr std::size_t kMaxWorkerAuthResponseBytes = 65536;

class WorkerAuthHttpTransport {
 public:
  virtual ~WorkerAuthHttpTransport() = default;
  // Completes once the whole body has been read. A body beyond
  // kMaxWorkerAuthResponseBytes fails with WorkerAuthSessionFormatException
  // "response size" before more is read.
  virtual Future<WorkerAuthHttpResponse> send(WorkerAuthHttpRequest request) = 0;
};

// Over the platform HTTP client, which never follows redirects. Each
// exchange also carries its own deadline, so an exchange whose caller
// stopped waiting still ends and releases its connection.
class IoWorkerAuthHttpTransport final : public WorkerAuthHttpTransport {
 public:
  static constexpr Duration kExchangeLimit = std::chrono::seconds(35);

  explicit IoWorkerAuthHttpTransport(std::shared_ptr<platform::HttpClient> client) : client_(std::move(client)) {}
  Future<WorkerAuthHttpResponse> send(WorkerAuthHttpRequest request) override;

 private:
  static Task<WorkerAuthHttpResponse> exchange(std::shared_ptr<platform::HttpClient> client,
                                               WorkerAuthHttpRequest request);
  std::shared_ptr<platform::HttpClient> client_;
};

}  // namespace orvane::account
