// The image records sent to the phone: application icons (PNG) with the
// source list, and window thumbnails (JPEG) on the "artwork" channel.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/value.h"

namespace orvane::protocol {

class RemoteAppIconAsset {
 public:
  static constexpr std::size_t kMaxBytes = 32768;

  // Checks the bundle id (not blank, at most 512 characters) and the size
  // (1 to 32768 bytes), then keeps its own copy of the bytes. Throws
  // ProtocolFormatException.
  RemoteAppIconAsset(std::string bundleId, std::span<const std::uint8_t> bytes);

  // {"bundleId", "mimeType": "image/png", "data": padded standard base64}
  ValueMap toJson() const;

  const std::string& bundleId() const { return bundleId_; }
  const Bytes& bytes() const { return bytes_; }

  friend bool operator==(const RemoteAppIconAsset&, const RemoteAppIconAsset&) = default;

 private:
  std::string bundleId_;
  Bytes bytes_;
};

class RemoteSourceThumbnailAsset {
 public:
  static constexpr std::size_t kMaxBytes = 40960;

  // Checks the source id (not blank, at most 512 characters), the geometry
  // version (not negative) and the size (1 to 40960 bytes), then keeps its
  // own copy of the bytes. Throws ProtocolFormatException.
  RemoteSourceThumbnailAsset(std::string sourceId, std::int64_t geometryVersion,
                             std::span<const std::uint8_t> bytes);

  // {"sourceId", "geometryVersion", "mimeType": "image/jpeg",
  //  "data": padded standard base64}
  ValueMap toJson() const;

  const std::string& sourceId() const { return sourceId_; }
  std::int64_t geometryVersion() const { return geometryVersion_; }
  const Bytes& bytes() const { return bytes_; }

  friend bool operator==(const RemoteSourceThumbnailAsset&,
                         const RemoteSourceThumbnailAsset&) = default;

 private:
  std::string sourceId_;
  std::int64_t geometryVersion_;
  Bytes bytes_;
};

}  // namespace orvane::protocol
