// The HTTP client's reading of a server's answer, which every server answer
// goes through: the status line and header fields, then the body with a
// declared length, in chunks or up to the close, under the caller's cap.
// The first byte chooses the cap; the rest is what the server sends before
// it closes the connection (loopback_http_server.h).
#include <array>

#include "loopback_http_server.h"

namespace {

using orvane::fuzz::LoopbackHttpServer;
using orvane::fuzz::require;
using namespace orvane::platform;

constexpr std::array<std::size_t, 5> kCaps{0, 1, 100, 4096, 65536};

// A server's bytes may make a call fail as a malformed answer, a closed
// connection or a body beyond the cap, and in no other way.
template <typename T>
bool succeeded(const orvane::Future<T>& call) {
  return LoopbackHttpServer::succeeded<HttpException, orvane::SocketException>(call);
}

void read(std::size_t cap) {
  const auto client = LoopbackHttpServer::client();
  const auto sent = client->send({"GET", "https://api.example.com/v1/answer", {}, ""});
  if (!succeeded(sent)) return;
  const auto response = sent.get();
  require(response->statusCode() >= 100 && response->statusCode() <= 999);
  const auto declared = headerValues(response->headers(), "content-length");
  require(!response->contentLength() || declared.size() >= 1);
  const auto body = response->readBody(cap);
  if (!succeeded(body)) return;
  require(body.get().size() <= cap);
  // A declared length is the body's, unless the status has no body.
  const int status = response->statusCode();
  const bool bodiless = status < 200 || status == 204 || status == 304;
  if (response->contentLength() && !bodiless) require(body.get().size() == *response->contentLength());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto& server = LoopbackHttpServer::instance();
  server.answer(orvane::fuzz::viewOf(data + 1, size - 1));
  read(kCaps[data[0] % kCaps.size()]);
  server.finish();
  return 0;
}
