/*
 * Lists the X11 displays and windows that can be captured and makes streams for them. Listing runs
 * as tasks on a worker, which use one desktop connection kept from call to call and answer through
 * the completion on that worker. Making a stream bypasses the worker and passes on only the
 * display name, pacing and the caller's arguments.
 */
#include "native/capture/x11/x11_capture_backend.h"

#include <unistd.h>

#include <chrono>

#include "core/errors.h"
#include "native/capture/x11/x11_capture_stream.h"
#include "native/host_bridge/applications/application_catalog.h"
#include "native/host_bridge/bridge/bridge_core.h"
#include "native/host_bridge/bridge/executor.h"
#include "native/host_bridge/sources/source_identity.h"
#include "native/host_bridge/sources/source_listing.h"
#include "native/host_bridge/x11/x11_desktop.h"

namespace orvane::native::capture {
namespace {

// Gives nothing when the id, kind or frame is missing or of the wrong type, or when the id yields
// no number, and the caller skips that entry. A missing or non-numeric frame edge counts as 0
// instead, and a kind other than "display" is treated as a window.
std::optional<ShareableSource> sourceOf(const Value& descriptor) {
  const auto* map = descriptor.ifMap();
  const auto* id = map ? map->get("id").ifString() : nullptr;
  const auto* kind = map ? map->get("kind").ifString() : nullptr;
  const auto* frame = map ? map->get("frame").ifMap() : nullptr;
  if (!id || !kind || !frame) return std::nullopt;
  const auto number = sourceNumber(*id);
  if (!number) return std::nullopt;
  auto read = [frame](const char* key) {
    const Value& v = frame->get(key);
    return v.isNumber() ? v.asNumber() : 0.0;
  };
  return ShareableSource{*number, *kind == "display", read("left"), read("top"), read("width"), read("height")};
}

}  // namespace

// The listing's desktop and rules, on their own connection and thread.
struct X11CaptureBackend::Lister {
  explicit Lister(X11CaptureBackendSettings settings) : settings(std::move(settings)) {}

  ShareableContent list() {
    // Built on the first listing, so connecting happens on the worker and a failure reaches that
    // query's completion. core is set last: if a step throws it stays null, and the next listing
    // tries again.
    if (!core) {
      auto catalog = std::make_shared<ApplicationCatalog>(ApplicationCatalog::defaultRoots(), settings.ownBundleId,
                                                          [] { return std::chrono::system_clock::now(); });
      desktop = std::make_unique<x11::X11Desktop>(settings.displayName ? settings.displayName->c_str() : nullptr,
                                                  std::move(catalog));
      core = std::make_unique<BridgeCore>(
          *desktop, BridgeOptions{randomSeed(), false, {}, static_cast<std::int32_t>(getpid()), {}});
    }
    ShareableContent content;
    for (const auto& descriptor : listSourceDescriptors(*core)) {
      auto source = sourceOf(descriptor);
      if (!source) continue;
      (source->display ? content.displays : content.windows).push_back(*source);
    }
    return content;
  }

  X11CaptureBackendSettings settings;
  std::unique_ptr<x11::X11Desktop> desktop;
  // Declared after desktop so that it is destroyed first, as it is built on that desktop.
  std::unique_ptr<BridgeCore> core;
};

X11CaptureBackend::X11CaptureBackend(X11CaptureBackendSettings settings)
    : settings_(std::move(settings)),
      lister_(std::make_shared<Lister>(settings_)),
      worker_(std::make_unique<SerialWorker>("capture-content")) {}

X11CaptureBackend::~X11CaptureBackend() = default;

void X11CaptureBackend::shareableContent(ContentCompletion done) {
  // The task holds its own reference to the lister and does not capture this, so the lister lives
  // as long as a task needs it.
  worker_->submit([lister = lister_, done = std::move(done)] {
    try {
      done(lister->list(), nullptr);
    } catch (...) {
      // A failed listing is delivered as an exception pointer with no content, so the caller gets
      // an answer instead of the exception escaping into the worker.
      done(std::nullopt, std::current_exception());
    }
  });
}

std::shared_ptr<CaptureStream> X11CaptureBackend::makeStream(const ShareableSource& source,
                                                             const StreamConfiguration& configuration,
                                                             std::weak_ptr<CaptureStreamOutput> output) {
  return std::make_shared<X11CaptureStream>(settings_.displayName, source, configuration, settings_.pacing,
                                            std::move(output));
}

}  // namespace orvane::native::capture
