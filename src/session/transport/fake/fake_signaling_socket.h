// A scripted signaling socket and connector for tests on the fake loop. The
// test decides when each connection attempt opens or fails, feeds frames,
// closes from the server's side, and reads what the transport sent.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/future.h"
#include "core/async/stream.h"
#include "session/transport/signaling_socket.h"

namespace orvane::session::testing {

class FakeSignalingSocket final : public SignalingSocket {
 public:
  struct CloseCall {
    std::optional<int> code;
    std::string reason;
  };

  // answerClose: whether the fake server answers the client's close frame
  // (ending the connection at once) or leaves it hanging.
  explicit FakeSignalingSocket(bool answerClose) : answerClose_(answerClose) {}

  Stream<SignalingFrame> frames() override { return frames_.stream(); }
  void sendText(std::string text) override;
  Future<void> close(std::optional<int> code, std::string reason) override;
  std::optional<int> closeCode() const override { return serverCloseCode_; }
  std::optional<std::string> closeReason() const override { return serverCloseReason_; }

  // The server's side; frames after the end are lost, as on a real socket.
  void receiveText(std::string text);
  void receiveBinary(std::string bytes);
  void serverClose(int code, std::string reason);
  // The connection ends without a close frame; with an error event first
  // when failure is set.
  void drop(std::exception_ptr failure = nullptr);
  // The client dropped the connection (its abort handle fired).
  void abort();

  const std::vector<std::string>& sent() const { return sent_; }
  const std::vector<CloseCall>& closeCalls() const { return closeCalls_; }
  bool aborted() const { return aborted_; }
  // Whether the client's close frame came before the connection was
  // dropped by the client.
  bool closedBeforeAbort() const { return closedBeforeAbort_; }
  bool ended() const { return ended_; }

 private:
  void end();

  bool answerClose_;
  StreamController<SignalingFrame> frames_;
  std::vector<std::string> sent_;
  std::vector<CloseCall> closeCalls_;
  std::optional<int> serverCloseCode_;
  std::optional<std::string> serverCloseReason_;
  std::optional<Completer<void>> closing_;
  bool aborted_ = false;
  bool closedBeforeAbort_ = false;
  bool ended_ = false;
};

class FakeSignalingSocketConnector final : public SignalingSocketConnector {
 public:
  struct Request {
    std::string uri;
    HeaderFields headers;
    Duration timeout{};
    platform::CancellationToken abort;
    Completer<std::shared_ptr<SignalingSocket>> completer;
    std::shared_ptr<FakeSignalingSocket> socket;
  };

  Future<std::shared_ptr<SignalingSocket>> connect(const std::string& uri,
                                                   const HeaderFields& headers, Duration timeout,
                                                   platform::CancellationToken abort) override;

  // Whether the sockets this connector hands out answer the client's close.
  void setAnswerClose(bool answer) { answerClose_ = answer; }

  const std::vector<std::shared_ptr<Request>>& requests() const { return requests_; }
  std::shared_ptr<Request> last() const { return requests_.empty() ? nullptr : requests_.back(); }
  // Opens the given (default: latest) attempt and returns its socket.
  std::shared_ptr<FakeSignalingSocket> accept(std::shared_ptr<Request> request = nullptr);
  void refuse(std::exception_ptr error, std::shared_ptr<Request> request = nullptr);

 private:
  std::vector<std::shared_ptr<Request>> requests_;
  bool answerClose_ = true;
};

}  // namespace orvane::session::testing
