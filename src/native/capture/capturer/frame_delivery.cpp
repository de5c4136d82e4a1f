// The capturer's two frame sources: the frames of the current stream, with
// the metadata line on every change of their geometry, and the black standby
// frames that keep the track alive while nothing is captured; and the
// consumers' requests for a fresh frame.
#include <cmath>

#include "core/json.h"
#include "native/capture/capturer/window_capturer.h"

namespace orvane::native::capture {
namespace {

Value finiteOrNull(const std::optional<double>& value) {
  return value && std::isfinite(*value) ? Value(*value) : Value();
}

Value contentRect(const FrameInformation& info) {
  const std::optional<double>* parts[] = {&info.contentX, &info.contentY, &info.contentWidth, &info.contentHeight};
  for (const auto* part : parts) {
    if (!*part || !std::isfinite(**part)) return Value();
  }
  return ValueMap{{"x", *info.contentX}, {"y", *info.contentY}, {"width", *info.contentWidth},
                  {"height", *info.contentHeight}};
}

}  // namespace

void WindowCapturer::streamDidOutputFrame(const CaptureStream& stream, const CapturedFrame& captured) {
  const rtc::VideoFrame& image = captured.frame;
  if (!image.data || image.width <= 0 || image.height <= 0) return;
  if (!captured.complete) return;

  const Value rect = contentRect(captured.information);
  const Value contentScale = finiteOrNull(captured.information.contentScale);
  const Value scaleFactor = finiteOrNull(captured.information.scaleFactor);
  std::optional<ValueMap> newMetadata;
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || stream_.get() != &stream || !firstFrameEligible_) return;
    ValueMap metadata{{"schemaVersion", 1},
                      {"generation", static_cast<long long>(generation_)},
                      {"bufferWidth", image.width},
                      {"bufferHeight", image.height},
                      {"contentRect", rect},
                      {"contentScale", contentScale},
                      {"scaleFactor", scaleFactor}};
    if (lastFrameMetadata_ != metadata) {
      lastFrameMetadata_ = metadata;
      newMetadata = std::move(metadata);
    }
  }
  if (newMetadata && outputs_.metadata) {
    outputs_.metadata("Pellidor capture-frame-metadata " + toJson(Value(std::move(*newMetadata))));
  }

  rtc::VideoFrame frame = image;
  frame.timestampNs = captured.presentationNs ? *captured.presentationNs : monotonicNs();
  {
    // Checked again under the delivery lock: an operation that began since
    // the checks above has made this stream's frames stale.
    std::lock_guard delivery(deliveryMutex_);
    {
      std::lock_guard lock(mutex_);
      if (stopped_ || stream_.get() != &stream || !firstFrameEligible_) return;
    }
    source_->pushFrame(frame);
  }

  std::optional<std::string> firstFrameLine;
  {
    std::lock_guard lock(mutex_);
    if (!stopped_ && stream_.get() == &stream && firstFrameEligible_ && !deliveredFirstFrame_) {
      deliveredFirstFrame_ = true;
      state_ = "streaming";
      firstFrameLine = displayId_ != 0 ? std::string("PLD X11 first display frame")
                                       : "PLD X11 first window frame: windowID=" + std::to_string(windowId_);
    }
  }
  if (firstFrameLine) log(*firstFrameLine);
}

void WindowCapturer::requestFreshFrame() {
  std::shared_ptr<CaptureStream> stream;
  {
    std::lock_guard lock(mutex_);
    if (!stopped_ && firstFrameEligible_) stream = stream_;
  }
  // Standby frames come often enough by themselves.
  if (stream) stream->requestFrame();
}

void WindowCapturer::startStandbyFrames() {
  if (standbyTimer_.isActive()) return;
  {
    std::lock_guard delivery(deliveryMutex_);
    std::lock_guard lock(mutex_);
    standbyActive_ = true;
  }
  std::weak_ptr<WindowCapturer> weak = weak_from_this();
  standbyTimer_ = Timer::periodic(kStandbyFramePeriod, [weak] {
    if (auto self = weak.lock()) self->deliverStandbyFrame();
  });
  log("PLD reusable window track standby frames started");
  deliverStandbyFrame();
}

void WindowCapturer::stopStandbyFrames() {
  if (!standbyTimer_.isActive()) return;
  {
    std::lock_guard delivery(deliveryMutex_);
    std::lock_guard lock(mutex_);
    standbyActive_ = false;
  }
  standbyTimer_.cancel();
  log("PLD reusable window track standby frames stopped");
}

void WindowCapturer::deliverStandbyFrame() {
  {
    std::lock_guard lock(mutex_);
    if (!standbyActive_ || stopped_) return;
  }
  // A fresh buffer every time: consumers may still hold the previous one.
  const auto frame =
      rtc::makeBlackFrame(rtc::PixelFormat::i420, kStandbyFrameWidth, kStandbyFrameHeight, monotonicNs());
  std::lock_guard delivery(deliveryMutex_);
  {
    std::lock_guard lock(mutex_);
    if (!standbyActive_ || stopped_) return;
  }
  source_->pushFrame(frame);
}

}  // namespace orvane::native::capture
