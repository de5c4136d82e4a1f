// The phone's end of a room for tests over the real engine: a phone in a
// child process that speaks the phone simulator's JSON lines (orvane-phone,
// or headless Chromium behind the same lines), joined to the host's
// signaling socket on a local WebSocket server. Envelopes from the host's
// socket become the phone's input lines, and its output lines become
// envelopes back. The host's candidates wait until the phone has answered
// the offer they follow.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/async/asio_loop.h"
#include "core/async/timer.h"
#include "core/json.h"
#include "platform/testing/websocket_test_server.h"
#include "protocol/protocol_envelope.h"
#include "rtc/testing/phone_process.h"

namespace orvane::session::testing {

class PhoneRelay {
 public:
  PhoneRelay(AsioLoop& loop, std::string sessionId, std::vector<std::string> command)
      : loop_(loop), sessionId_(std::move(sessionId)) {
    phone_ = std::make_unique<rtc::testing::PhoneProcess>(loop, std::move(command),
                                                          [this](const ValueMap& line) { fromPhone(line); });
    pump_ = Timer::periodic(std::chrono::milliseconds(10), [this] { pump(); });
  }

  // Joins the host's socket; a new socket (a session that reconnected) is
  // read from its start.
  void attach(std::shared_ptr<platform::testing::TestWebSocketPeer> socket) {
    if (socket == socket_) return;
    socket_ = std::move(socket);
    read_ = 0;
  }

  void send(protocol::SignalType type, ValueMap payload) {
    const auto envelope = protocol::ProtocolEnvelope::createAt(loop_.utcNowMicroseconds(), sessionId_, kPhoneId, type,
                                                               std::move(payload), "phone-" + std::to_string(++sent_));
    socket_->sendText(toJson(Value(envelope.toJson())));
  }

  void sendOnChannel(const std::string& label, const std::string& text) {
    phone_->send(ValueMap{{"type", "send"}, {"label", label}, {"text", text}});
  }

  void vanish() { phone_->send(ValueMap{{"type", "vanish"}}); }

  void stop() {
    pump_ = Timer();
    phone_.reset();
  }

  static constexpr const char* kPhoneId = "phone-device";

  std::vector<std::string> states;
  std::vector<ValueMap> openChannels;
  std::vector<std::pair<std::string, std::string>> messages;
  std::vector<std::string> errors;
  std::int64_t framesDecoded = 0;
  std::int64_t frameWidth = 0;
  std::int64_t frameHeight = 0;
  std::int64_t streams = 0;
  std::string stream;
  // The decoded picture's colour at its centre, "#rrggbb".
  std::string centre;
  bool ready = false;
  int offers = 0;
  int answers = 0;
  std::vector<protocol::SignalType> hostSignals;
  // What ended at the phone, in order: "channel <label>" for a data channel
  // that closed, "connection <state>" for the connection leaving connected.
  std::vector<std::string> ends;

  const ValueMap* channel(const std::string& label) const {
    for (const auto& line : openChannels) {
      if (line.get("label") == Value(label)) return &line;
    }
    return nullptr;
  }

 private:
  void pump() {
    if (!socket_) return;
    const auto frames = socket_->frames();
    for (; read_ < frames.size(); ++read_) {
      const auto envelope = protocol::ProtocolEnvelope::fromJson(parseJson(frames[read_].data).asMap());
      hostSignals.push_back(envelope.type());
      const auto& payload = envelope.payload();
      if (envelope.type() == protocol::SignalType::offer) {
        ++offers;
        answered_ = false;
        phone_->send(ValueMap{{"type", "offer"}, {"sdp", payload.get("sdp")}});
      } else if (envelope.type() == protocol::SignalType::iceCandidate) {
        ValueMap line{{"type", "candidate"},
                      {"candidate", payload.get("candidate")},
                      {"sdpMid", payload.get("sdpMid")},
                      {"sdpMLineIndex", payload.get("sdpMLineIndex")}};
        if (answered_) {
          phone_->send(line);
        } else {
          heldCandidates_.push_back(std::move(line));
        }
      }
    }
  }

  void fromPhone(const ValueMap& line) {
    const std::string type = line.get("type").asString();
    if (type == "ready") {
      ready = true;
    } else if (type == "answer") {
      ++answers;
      send(protocol::SignalType::answer, ValueMap{{"sdp", line.get("sdp")}, {"descriptionType", "answer"}});
      answered_ = true;
      for (const auto& held : heldCandidates_) phone_->send(held);
      heldCandidates_.clear();
    } else if (type == "candidate") {
      send(protocol::SignalType::iceCandidate, ValueMap{{"candidate", line.get("candidate")},
                                                        {"sdpMid", line.get("sdpMid")},
                                                        {"sdpMLineIndex", line.get("sdpMLineIndex")}});
    } else if (type == "state") {
      states.push_back(line.get("state").asString());
      if (states.back() != "new" && states.back() != "connecting" && states.back() != "connected") {
        ends.push_back("connection " + states.back());
      }
    } else if (type == "channel") {
      if (line.get("state") == Value("open")) openChannels.push_back(line);
      if (line.get("state") == Value("closed")) ends.push_back("channel " + line.get("label").asString());
    } else if (type == "message") {
      messages.emplace_back(line.get("label").asString(), line.get("text").asString());
    } else if (type == "frames") {
      framesDecoded = line.get("count").asInt();
      frameWidth = line.get("width").asInt();
      frameHeight = line.get("height").asInt();
      streams = line.get("streams").asInt();
      stream = line.get("stream").asString();
      if (const auto* text = line.get("centre").ifString()) centre = *text;
    } else if (type == "error") {
      errors.push_back(line.get("message").asString());
    }
  }

  AsioLoop& loop_;
  std::string sessionId_;
  std::unique_ptr<rtc::testing::PhoneProcess> phone_;
  std::shared_ptr<platform::testing::TestWebSocketPeer> socket_;
  Timer pump_;
  std::size_t read_ = 0;
  int sent_ = 0;
  bool answered_ = false;
  std::vector<ValueMap> heldCandidates_;
};

}  // namespace orvane::session::testing
