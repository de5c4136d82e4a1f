// A named event channel. The listening side (library) gets a broadcast
// stream; the producing side (executable) installs a stream handler whose
// sink feeds it. The first listener calls the producer's onListen, the last
// cancel its onCancel.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/stream.h"
#include "core/channel/messenger.h"

namespace orvane {

// The producer's handle for sending events; cheap to copy. It does not keep
// the messenger alive (the messenger's own handler holds a sink).
class EventSink {
 public:
  EventSink(std::weak_ptr<Messenger> messenger, std::string channel);
  void success(Value event) const;
  void error(std::string code, std::optional<std::string> message = std::nullopt, Value details = {}) const;
  void endOfStream() const;

 private:
  void send(std::string method, Value arguments) const;

  std::weak_ptr<Messenger> messenger_;
  std::string channel_;
};

struct StreamHandler {
  // May throw PlatformException to refuse the listener.
  std::function<void(const Value& arguments, EventSink sink)> onListen;
  std::function<void(const Value& arguments)> onCancel;
};

class EventChannel {
 public:
  EventChannel(std::shared_ptr<Messenger> messenger, std::string name);
  ~EventChannel();
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  const std::string& name() const { return name_; }

  // Listening side. The stream delivers while this channel object lives; a
  // new call replaces the previous stream.
  // Channel errors arrive as PlatformException error events; a refused or
  // unhandled listen goes to the loop's error hook, as nothing was listening
  // for it yet.
  Stream<Value> receiveBroadcastStream(Value arguments = {});

  // Producing side; an empty handler removes it.
  void setStreamHandler(std::optional<StreamHandler> handler);

 private:
  void startListening(Value arguments);
  void stopListening(Value arguments);

  std::shared_ptr<Messenger> messenger_;
  std::string name_;
  std::unique_ptr<StreamController<Value>> controller_;
  bool listening_ = false;
};

}  // namespace orvane
