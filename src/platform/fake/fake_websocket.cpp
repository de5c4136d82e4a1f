/*
 * Plays the server's and the client's side of a WebSocket in memory. Frames enter one message
 * stream until end() closes it; serverClose, drop, failRead and abort all finish there, and end()
 * also completes a client close still waiting. The connector stores each attempt with a completer,
 * which accept, fail or cancellation completes once.
 */
#include "platform/fake/fake_websocket.h"

#include "core/async/timeout.h"

namespace orvane::platform::testing {

void FakeWebSocket::receiveText(std::string text) {
  if (!ended_) messages_.add(WebSocketMessage{false, std::move(text)});
}

void FakeWebSocket::receiveBinary(std::string bytes) {
  if (!ended_) messages_.add(WebSocketMessage{true, std::move(bytes)});
}

void FakeWebSocket::serverClose(std::optional<int> code, std::string reason) {
  if (ended_) return;
  // Without a code the reason is ignored too, so both read as unset.
  if (code) {
    closeCode_ = code;
    closeReason_ = std::move(reason);
  }
  end();
}

void FakeWebSocket::drop() { end(); }

void FakeWebSocket::failRead(std::exception_ptr error) {
  if (ended_) return;
  // Must come before end(), which closes the stream.
  messages_.addError(std::move(error));
  end();
}

void FakeWebSocket::sendText(std::string text) {
  if (ended_ || closeRequested_) throw StateError("The WebSocket is closed");
  sent_.push_back(std::move(text));
}

Future<void> FakeWebSocket::close(std::optional<int> code, std::string reason) {
  // A repeated close() shares the first call's future, and its code and reason are ignored.
  if (closed_) return closed_->future();
  closed_.emplace();
  closeRequested_ = true;
  clientCloseCode_ = code;
  clientCloseReason_ = std::move(reason);
  // end() ran before closed_ existed and will not act again, so the future is completed here.
  if (ended_) {
    closed_->complete();
  } else if (!holdClose_) {
    // The server answers with the same code, as servers usually do.
    serverClose(code, clientCloseReason_);
  }
  return closed_->future();
}

void FakeWebSocket::abort() {
  if (ended_) return;
  aborted_ = true;
  end();
}

void FakeWebSocket::end() {
  if (ended_) return;
  ended_ = true;
  messages_.close();
  if (closed_ && !closed_->isCompleted()) closed_->complete();
}

Future<std::shared_ptr<WebSocket>> FakeWebSocketConnector::connect(std::string url, WebSocketConnectOptions options) {
  auto attempt = std::make_shared<Attempt>();
  attempt->url = std::move(url);
  attempt->options = std::move(options);
  attempts_.push_back(attempt);
  // The callback is registered through the attempt's own options; a strong pointer could make the
  // attempt keep itself alive.
  std::weak_ptr<Attempt> weak = attempt;
  attempt->options.cancellation.onCancel([weak] {
    auto current = weak.lock();
    if (current && !current->completer.isCompleted()) {
      current->completer.completeError(ConnectionAbortedException("Connection aborted"));
    }
  });
  auto future = timeout(attempt->completer.future(), attempt->options.timeout, kWebSocketTimeoutMessage);
  // The new attempt is the last one: after two earlier attempts its index is 2. Cancellation may
  // have ended it already, and accept() would then throw.
  if (automatic_ && !attempt->completer.isCompleted()) accept(attempts_.size() - 1);
  return future;
}

std::shared_ptr<FakeWebSocket> FakeWebSocketConnector::accept(std::size_t index) {
  auto& attempt = attempts_.at(index);
  if (attempt->completer.isCompleted()) throw StateError("The connection attempt has already ended");
  auto socket = std::make_shared<FakeWebSocket>();
  sockets_.push_back(socket);
  attempt->completer.complete(socket);
  return socket;
}

void FakeWebSocketConnector::fail(std::size_t index, std::exception_ptr error) {
  auto& attempt = attempts_.at(index);
  if (attempt->completer.isCompleted()) throw StateError("The connection attempt has already ended");
  attempt->completer.completeError(std::move(error));
}

}  // namespace orvane::platform::testing
