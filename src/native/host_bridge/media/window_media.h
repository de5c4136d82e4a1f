// Small pictures for the phone: JPEG thumbnails of windows and PNG icons of
// applications.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/value.h"
#include "native/host_bridge/applications/application_catalog.h"
#include "native/host_bridge/bridge/bridge_core.h"
#include "native/host_bridge/imaging/image.h"

namespace orvane::native {

inline constexpr std::size_t kMaxThumbnailBytes = 40960;
inline constexpr std::size_t kMaxIconBytes = 32768;

struct PixelSize {
  int width = 1;
  int height = 1;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The frame fitted into the box (never enlarged), each side at least 1.
PixelSize thumbnailPixelSize(std::int64_t boxWidth, std::int64_t boxHeight, const Rect& frame);

using JpegEncoder = std::function<Bytes(const Image&, int quality)>;

// Encodes at falling qualities, shrinking to three quarters between tries,
// until the file fits the transfer size; thumbnailTooLarge after three.
Bytes encodeThumbnailJpeg(Image image, const JpegEncoder& encoder = encodeJpeg);

// The "captureWindowThumbnail" reply {"geometryVersion", "data"}.
Value captureWindowThumbnail(BridgeCore& core, const Value& arguments, const JpegEncoder& encoder = encodeJpeg);

class AppIcons {
 public:
  AppIcons(ApplicationCatalog& catalog, std::vector<std::filesystem::path> iconDataDirs);

  // The "appIcons" reply: identifier (as sent) to PNG bytes.
  Value appIcons(BridgeCore& core, const Value& arguments);

 private:
  std::optional<Bytes> appIconPng(BridgeCore& core, const std::string& bundleId);

  ApplicationCatalog& catalog_;
  std::vector<std::filesystem::path> iconDataDirs_;
  std::mutex mutex_;
  std::map<std::string, Bytes> cache_;
};

}  // namespace orvane::native
