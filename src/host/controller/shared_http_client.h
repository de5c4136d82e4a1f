// One HTTP client shared by the controller's short-lived API clients. Each
// of them gets its own wrapper and closes it when its operation ends: that
// aborts the wrapper's own requests in flight and refuses new ones, while the
// shared client stays open for the others.
#pragma once

#include <memory>

#include "platform/cancellation.h"
#include "platform/http_client.h"

namespace orvane::host {

class SharedHttpClient final : public platform::HttpClient {
 public:
  explicit SharedHttpClient(std::shared_ptr<platform::HttpClient> shared);
  Future<std::shared_ptr<platform::HttpResponse>> send(platform::HttpRequest request,
                                                       platform::HttpRequestOptions options = {}) override;
  void close() override;

 private:
  std::shared_ptr<platform::HttpClient> shared_;
  platform::CancellationToken closing_;
};

}  // namespace orvane::host
