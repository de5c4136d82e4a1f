// The one-shot HTTP listener on 127.0.0.1 that receives the browser's
// redirect at the end of an OAuth authorization: it answers a short page and
// hands over the query of the first request to the redirect path whose
// "state" matches; other requests get 404 and are otherwise ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/async/future.h"

namespace orvane::platform {

class LoopbackRedirectListener : public std::enable_shared_from_this<LoopbackRedirectListener> {
 public:
  static constexpr std::size_t kMaxRequestBytes = 8192;
  // How long an accepted connection may take to send its request and take
  // the answer before it is closed.
  static constexpr Duration kConnectionLimit = std::chrono::seconds(10);

  // Listens on an ephemeral port of 127.0.0.1 on the current AsioLoop.
  static std::shared_ptr<LoopbackRedirectListener> open(std::string expectedState,
                                                        Duration connectionLimit = kConnectionLimit);
  ~LoopbackRedirectListener();

  // "http://127.0.0.1:<port>/callback"
  std::string redirectUri() const;
  // The decoded query parameters of the matching redirect.
  Future<std::map<std::string, std::string>> redirect() const { return redirect_.future(); }
  // Stops listening and closes every accepted connection; a pending
  // redirect() never completes.
  void close();

  struct Impl;

 private:
  LoopbackRedirectListener(std::string expectedState, Duration connectionLimit);
  void acceptNext();
  void serve(std::shared_ptr<struct Connection> connection);

  std::unique_ptr<Impl> impl_;
  std::string expectedState_;
  Completer<std::map<std::string, std::string>> redirect_;
};

// The decoded query of a request head "GET /callback?... HTTP/1.1"; none
// for any other request and for a query that names a key twice.
std::optional<std::map<std::string, std::string>> callbackQuery(const std::string& head);

}  // namespace orvane::platform
