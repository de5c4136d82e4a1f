// The capture backend on this desktop. The shareable content is the host
// bridge's own listing (the same rules, so no desktop, dock or tiny
// windows), read over a connection of its own on a worker thread; streams
// are X11CaptureStreams.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "native/capture/capturer/capture_backend.h"
#include "native/capture/x11/frame_pacer.h"
#include "native/host_bridge/bridge/executor.h"

namespace orvane::native::capture {

struct X11CaptureBackendSettings {
  // The X display; $DISPLAY when none.
  std::optional<std::string> displayName;
  // This program's own desktop-file id, never listed.
  std::string ownBundleId = "orvane.desktop";
  // When streams read their frames.
  FramePacing pacing;
};

class X11CaptureBackend final : public CaptureBackend {
 public:
  explicit X11CaptureBackend(X11CaptureBackendSettings settings);
  ~X11CaptureBackend() override;

  void shareableContent(ContentCompletion done) override;
  std::shared_ptr<CaptureStream> makeStream(const ShareableSource& source, const StreamConfiguration& configuration,
                                            std::weak_ptr<CaptureStreamOutput> output) override;

 private:
  struct Lister;
  X11CaptureBackendSettings settings_;
  std::shared_ptr<Lister> lister_;
  // Last: joined first, while the lister its jobs use still exists.
  std::unique_ptr<SerialWorker> worker_;
};

}  // namespace orvane::native::capture
