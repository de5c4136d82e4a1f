// A capture backend for tests: a settable shareable content and streams that
// start, stop, fail and emit frames when the test says so.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "native/capture/capturer/capture_backend.h"

namespace orvane::native::capture {

class FakeCaptureStream final : public CaptureStream {
 public:
  FakeCaptureStream(ShareableSource source, StreamConfiguration configuration,
                    std::weak_ptr<CaptureStreamOutput> output, bool holdStart,
                    std::shared_ptr<const bool> holdStop, std::exception_ptr startError);

  void start(StartCompletion done) override;
  void stop(StopCompletion done) override;
  void requestFrame() override { ++frameRequests_; }

  // Completes a held start or stop; false when none is held.
  bool releaseStart();
  bool releaseStop();

  // A frame of the configured size filled with one grey level (I420).
  void emitFrame(std::uint8_t luma = 128, bool complete = true, std::optional<FrameInformation> information = {});
  // The stream ends by itself (the window went away).
  void endByItself();

  const ShareableSource& source() const { return source_; }
  const StreamConfiguration& configuration() const { return configuration_; }
  bool started() const { return started_; }
  bool stopped() const { return stopped_; }
  int frameRequests() const { return frameRequests_; }

 private:
  ShareableSource source_;
  StreamConfiguration configuration_;
  std::weak_ptr<CaptureStreamOutput> output_;
  bool holdStart_;
  std::shared_ptr<const bool> holdStop_;
  std::exception_ptr startError_;
  StartCompletion heldStart_;
  std::vector<StopCompletion> heldStops_;
  bool started_ = false;
  bool stopped_ = false;
  int frameRequests_ = 0;
  std::int64_t frames_ = 0;
};

class FakeCaptureBackend final : public CaptureBackend {
 public:
  ShareableContent content;

  // The content answers wait for releaseContent(); the next one fails.
  void holdContent() { holdContent_ = true; }
  bool releaseContent();
  void failContentOnce(std::exception_ptr error) { contentError_ = std::move(error); }
  // New streams hold their start until released, fail to start, or cannot
  // be made at all; every stream holds its stops while holdStreamStops is on.
  void holdStreamStarts(bool hold) { holdStart_ = hold; }
  void holdStreamStops(bool hold) { *holdStop_ = hold; }
  void failStreamStartsWith(std::exception_ptr error) { startError_ = std::move(error); }
  void failMakeStreamWith(std::exception_ptr error) { makeError_ = std::move(error); }

  void shareableContent(ContentCompletion done) override;
  std::shared_ptr<CaptureStream> makeStream(const ShareableSource& source, const StreamConfiguration& configuration,
                                            std::weak_ptr<CaptureStreamOutput> output) override;

  const std::vector<std::shared_ptr<FakeCaptureStream>>& streams() const { return streams_; }
  std::shared_ptr<FakeCaptureStream> lastStream() const { return streams_.empty() ? nullptr : streams_.back(); }
  int contentQueries() const { return contentQueries_; }

 private:
  bool holdContent_ = false;
  std::deque<ContentCompletion> heldContent_;
  std::exception_ptr contentError_;
  bool holdStart_ = false;
  std::shared_ptr<bool> holdStop_ = std::make_shared<bool>(false);
  std::exception_ptr startError_;
  std::exception_ptr makeError_;
  std::vector<std::shared_ptr<FakeCaptureStream>> streams_;
  int contentQueries_ = 0;
};

}  // namespace orvane::native::capture
