/*
 * Turns windows and application icons into size-limited pictures for replies. A thumbnail request
 * is checked, the window resolved and captured with a pixel budget, and the picture redrawn to the
 * box and encoded until it is small enough. Icons come from a cache, the icon theme or a running
 * application's window, in that order, and are left out of the reply when none gives a usable one.
 */
#include "native/host_bridge/media/window_media.h"

#include <algorithm>
#include <cmath>

#include "native/host_bridge/bridge/arguments.h"
#include "native/host_bridge/bridge/bridge_error.h"
#include "native/host_bridge/applications/icon_theme.h"
#include "native/host_bridge/sources/source_resolver.h"

namespace orvane::native {
namespace {

constexpr std::int64_t kMaxBoxWidth = 480;
constexpr std::int64_t kMaxBoxHeight = 320;
constexpr int kQualities[] = {58, 42, 28};
// Generic grey 0.12.
constexpr std::uint8_t kThumbnailBackground = 31;
constexpr int kIconSide = 64;
// A factor of area, so two per side: a 360 x 188 thumbnail asks for 4 x 360 x 188 = 270720 pixels.
constexpr std::int64_t kCaptureOversampling = 4;
constexpr std::size_t kMaxIconIds = 32;

int roundedSide(double v) { return std::max(1, static_cast<int>(std::round(v))); }

// width x height shrunk (never grown) to fit the box, aspect kept.
PixelSize fitted(double width, double height, std::int64_t boxWidth, std::int64_t boxHeight) {
  // The tighter side decides: 1000 x 10 in a 360 x 240 box gives 0.36, so 360 x 3.6, rounded to
  // 360 x 4.
  double scale = std::min({1.0, static_cast<double>(boxHeight) / height, static_cast<double>(boxWidth) / width});
  return PixelSize{roundedSide(width * scale), roundedSide(height * scale)};
}

}  // namespace

PixelSize thumbnailPixelSize(std::int64_t boxWidth, std::int64_t boxHeight, const Rect& frame) {
  return fitted(frame.width, frame.height, boxWidth, boxHeight);
}

Bytes encodeThumbnailJpeg(Image image, const JpegEncoder& encoder) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    Bytes data = encoder(image, kQualities[attempt]);
    // An empty result counts as a failed try, just like one that is too large.
    if (!data.empty() && data.size() <= kMaxThumbnailBytes) return data;
    // No quality is left to try, so another redraw would be wasted.
    if (attempt == 2) break;
    // Sides round down, 400 to 300 to 225; a side of 1 would become 0 without the lower bound.
    auto smaller = redrawImage(image, std::max(1, (3 * image.width) / 4), std::max(1, (3 * image.height) / 4),
                               kThumbnailBackground);
    if (!smaller) throw BridgeError::imageEncodingFailed();
    image = std::move(*smaller);
  }
  throw BridgeError::thumbnailTooLarge();
}

Value captureWindowThumbnail(BridgeCore& core, const Value& arguments, const JpegEncoder& encoder) {
  std::string sourceId = sourceIDArgument(arguments);
  const ValueMap* map = arguments.ifMap();
  auto width = integerArgument(map->find("maximumPixelWidth"));
  auto height = integerArgument(map->find("maximumPixelHeight"));
  if (sourceId.rfind(kWindowPrefix, 0) != 0 || !width || !height || *width < 1 || *width > kMaxBoxWidth ||
      *height < 1 || *height > kMaxBoxHeight) {
    throw BridgeError::invalidArguments("A window source and bounded thumbnail dimensions are required");
  }
  WindowState state = resolveWindowSource(core, sourceId);
  const DesktopWindow& window = state.window;
  const Rect& frame = window.frame;
  // NaN compares false with 1.0, so isfinite must catch it. Sides of at least 1 also keep fitted
  // from dividing by zero.
  if (window.layer != 0 || (window.owner && window.owner->processId == core.ownProcessId) ||
      !std::isfinite(frame.width) || !std::isfinite(frame.height) || frame.width < 1.0 || frame.height < 1.0) {
    throw BridgeError::sourceUnavailable();
  }
  PixelSize size = thumbnailPixelSize(*width, *height, frame);
  // Twice the thumbnail's sides is enough for a smooth reduction; a huge
  // window is never held whole for a small picture.
  auto picture = core.desktop.captureWindow(window.id, kCaptureOversampling * size.width * size.height);
  if (!picture) throw BridgeError::sourceUnavailable();
  // Fitted anew, since the picture may have another aspect than the frame: 4000 x 2000 into 480 x
  // 250 gives 480 x 240.
  PixelSize drawn = fitted(picture->width, picture->height, size.width, size.height);
  auto redrawn = redrawImage(*picture, drawn.width, drawn.height, kThumbnailBackground);
  if (!redrawn) throw BridgeError::imageEncodingFailed();
  // The window may have moved during the capture, so the version is taken for its present frame,
  // or for the earlier one when it is gone.
  auto now = core.desktop.window(window.id);
  auto version = core.geometryVersion(sourceId, now ? now->frame : frame);
  Bytes data = encodeThumbnailJpeg(std::move(*redrawn), encoder);
  return Value(ValueMap{{"geometryVersion", Value(static_cast<long long>(version))}, {"data", Value(std::move(data))}});
}

AppIcons::AppIcons(ApplicationCatalog& catalog, std::vector<std::filesystem::path> iconDataDirs)
    : catalog_(catalog), iconDataDirs_(std::move(iconDataDirs)) {}

Value AppIcons::appIcons(BridgeCore& core, const Value& arguments) {
  // Comes first, so a blocked system is reported even when the arguments are bad.
  core.state.ensureSystemAvailable();
  const ValueMap* map = arguments.ifMap();
  const Value* ids = map ? map->find("bundleIds") : nullptr;
  if (!ids || !ids->isList() || ids->asList().size() > kMaxIconIds) {
    throw BridgeError::invalidArguments("bundleIds must contain at most " + std::to_string(kMaxIconIds) + " values");
  }
  ValueMap reply;
  for (const auto& element : ids->asList()) {
    const std::string* id = element.ifString();
    // Trimming only tests for blankness; lookup and reply use the identifier as sent. One bad
    // value refuses the whole list.
    if (!id || trimmed(*id).empty() || id->size() > 512 || id->find('\0') != std::string::npos) {
      throw BridgeError::invalidArguments("Every bundleIds value must be a non-empty string");
    }
    // Skips repeats already answered; an identifier that gave no icon is not in the reply and is
    // looked up again.
    if (reply.contains(*id)) continue;
    if (auto png = appIconPng(core, *id)) reply.append(*id, Value(std::move(*png)));
  }
  return Value(std::move(reply));
}

// The lock covers only the cache, so slow drawing does not hold up other callers. Two calls may
// draw the same icon at once; emplace then keeps the first. Failures are not cached, so an icon
// that turns up later is found.
std::optional<Bytes> AppIcons::appIconPng(BridgeCore& core, const std::string& bundleId) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = cache_.find(bundleId); it != cache_.end()) return it->second;
  }
  std::optional<Image> icon;
  if (auto entry = catalog_.lookupForIcon(bundleId); entry && entry->icon) {
    icon = loadThemeIcon(*entry->icon, iconDataDirs_);
  }
  if (!icon) {
    for (const auto& app : core.desktop.runningApplications()) {
      if (app.bundleId != std::optional<std::string>(bundleId) || app.terminated) continue;
      icon = core.desktop.windowIcon(app.processId);
      if (icon) break;
    }
  }
  if (!icon) return std::nullopt;
  auto scaled = redrawImage(*icon, kIconSide, kIconSide, std::nullopt);
  if (!scaled) return std::nullopt;
  Bytes png = encodePng(*scaled);
  if (png.empty() || png.size() > kMaxIconBytes) return std::nullopt;
  std::lock_guard lock(mutex_);
  cache_.emplace(bundleId, png);
  return png;
}

}  // namespace orvane::native
