/*
 * Plays both ends of a signaling connection so tests can script its order of events. The connector
 * records each attempt as a pending request, which accept, refuse or the cancellation token
 * settles. On a socket, server close, drop, abort and an answered client close all finish through
 * end(), which closes the frame stream and completes a waiting close.
 */
#include "session/transport/fake/fake_signaling_socket.h"

#include "core/errors.h"

namespace orvane::session::testing {

void FakeSignalingSocket::sendText(std::string text) {
  // Sending is refused from the first close call on, even while an unanswered close leaves the
  // connection open.
  if (ended_ || !closeCalls_.empty()) throw StateError("The WebSocket is closed");
  sent_.push_back(std::move(text));
}

Future<void> FakeSignalingSocket::close(std::optional<int> code, std::string reason) {
  if (!aborted_) closedBeforeAbort_ = true;
  closeCalls_.push_back(CloseCall{code, std::move(reason)});
  if (ended_) return makeReadyFuture();
  // Repeated close calls share one completer, so a single end() completes them all.
  if (!closing_) closing_.emplace();
  auto future = closing_->future();
  if (answerClose_) end();
  return future;
}

void FakeSignalingSocket::receiveText(std::string text) {
  if (ended_) return;
  frames_.add(SignalingFrame{false, std::move(text)});
}

void FakeSignalingSocket::receiveBinary(std::string bytes) {
  if (ended_) return;
  frames_.add(SignalingFrame{true, std::move(bytes)});
}

void FakeSignalingSocket::serverClose(int code, std::string reason) {
  serverCloseCode_ = code;
  serverCloseReason_ = std::move(reason);
  end();
}

void FakeSignalingSocket::drop(std::exception_ptr failure) {
  // The error must be added before end() closes the stream.
  if (failure && !ended_) frames_.addError(failure);
  end();
}

void FakeSignalingSocket::abort() {
  if (ended_) return;
  aborted_ = true;
  end();
}

void FakeSignalingSocket::end() {
  if (ended_) return;
  // Set before the stream closes, so a nested call returns at once.
  ended_ = true;
  frames_.close();
  if (closing_ && !closing_->isCompleted()) closing_->complete();
}

Future<std::shared_ptr<SignalingSocket>> FakeSignalingSocketConnector::connect(
    const std::string& uri, const HeaderFields& headers, Duration timeout,
    platform::CancellationToken abort) {
  auto request = std::make_shared<Request>();
  request->uri = uri;
  request->headers = headers;
  request->timeout = timeout;
  request->abort = abort;
  // The request holds the token, so a strong capture in the token's callback could keep both alive
  // in a cycle.
  std::weak_ptr<Request> weak = request;
  abort.onCancel([weak] {
    auto request = weak.lock();
    if (!request) return;
    // After accept the completer is already done, so cancelling just aborts the socket.
    if (!request->completer.isCompleted()) {
      request->completer.completeError(SocketException("The connection was aborted"));
    }
    if (request->socket) request->socket->abort();
  });
  requests_.push_back(request);
  return request->completer.future();
}

std::shared_ptr<FakeSignalingSocket> FakeSignalingSocketConnector::accept(
    std::shared_ptr<Request> request) {
  // Without an argument at least one attempt must exist, since last() is null otherwise.
  if (!request) request = last();
  request->socket = std::make_shared<FakeSignalingSocket>(answerClose_);
  request->completer.complete(std::shared_ptr<SignalingSocket>(request->socket));
  return request->socket;
}

void FakeSignalingSocketConnector::refuse(std::exception_ptr error,
                                          std::shared_ptr<Request> request) {
  if (!request) request = last();
  request->completer.completeError(std::move(error));
}

}  // namespace orvane::session::testing
