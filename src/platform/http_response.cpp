/*
 * Hands out a response body at most once and under a byte cap. The declared length is checked
 * before the reader runs, and for in-memory bodies the reader itself compares the real size.
 */
#include "platform/http_client.h"

namespace orvane::platform {

HttpResponse::HttpResponse(HttpResponseHead head, BodyReader reader)
    : head_(std::move(head)), reader_(std::move(reader)) {}

std::shared_ptr<HttpResponse> HttpResponse::withBody(HttpResponseHead head, Bytes body) {
  auto shared = std::make_shared<Bytes>(std::move(body));
  return std::make_shared<HttpResponse>(std::move(head), [shared](std::size_t maxBytes) {
    if (shared->size() > maxBytes) {
      return makeFailedFuture<Bytes>(std::make_exception_ptr(
          HttpBodyTooLargeException("Response body exceeds " + std::to_string(maxBytes) + " bytes", maxBytes)));
    }
    return makeReadyFuture(*shared);
  });
}

Future<Bytes> HttpResponse::readBody(std::size_t maxBytes) {
  if (bodyTaken_) return makeFailedFuture<Bytes>(std::make_exception_ptr(StateError("The body was already read")));
  // Set before the length check, so a body refused for its declared length also counts as taken
  // and a second call yields StateError.
  bodyTaken_ = true;
  if (head_.contentLength && *head_.contentLength > maxBytes) {
    return makeFailedFuture<Bytes>(std::make_exception_ptr(HttpBodyTooLargeException(
        "Declared response length exceeds " + std::to_string(maxBytes) + " bytes", maxBytes)));
  }
  return reader_(maxBytes);
}

}  // namespace orvane::platform
