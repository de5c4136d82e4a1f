// One HTTP client shared by the controller's short-lived API clients: each
// of them closes its client when its operation ends, which must not close
// the shared one under the others.
#pragma once

#include <memory>
#include <utility>

#include "platform/http_client.h"

namespace orvane::host {

class SharedHttpClient final : public platform::HttpClient {
 public:
  explicit SharedHttpClient(std::shared_ptr<platform::HttpClient> shared) : shared_(std::move(shared)) {}
  Future<std::shared_ptr<platform::HttpResponse>> send(platform::HttpRequest request,
                                                       platform::HttpRequestOptions options = {}) override {
    return shared_->send(std::move(request), std::move(options));
  }
  void close() override {}

 private:
  std::shared_ptr<platform::HttpClient> shared_;
};

}  // namespace orvane::host
