/*
 * Turns raw image bytes into size-limited records that write themselves as JSON with the image in
 * base64. Both constructors check the identifier before the bytes, so when both are bad the
 * identifier is the one reported. Once a constructor has returned, toJson needs no checks of its
 * own.
 */
#include "protocol/assets.h"

#include <utility>

#include "core/base64.h"
#include "core/errors.h"
#include "core/text.h"

namespace orvane::protocol {
namespace {

constexpr std::size_t kMaxIdLength = 512;

// Length is counted in UTF-16 code units, so 512 three-byte characters pass although they take
// 1536 bytes.
void requireIdentifier(std::string_view field, const std::string& id) {
  if (isBlank(id) || utf16Length(id) > kMaxIdLength) {
    throw ProtocolFormatException(
        std::string(field) + " must be a non-empty string no longer than 512 characters",
        Value(id));
  }
}

Bytes boundedCopy(std::string_view label, std::span<const std::uint8_t> bytes,
                  std::size_t maxBytes) {
  // Zero bytes and maxBytes + 1 fail with the same text; the actual count travels as the error's
  // value.
  if (bytes.empty() || bytes.size() > maxBytes) {
    throw ProtocolFormatException(
        std::string(label) + " must contain 1..." + std::to_string(maxBytes) + " bytes",
        Value(static_cast<std::int64_t>(bytes.size())));
  }
  return Bytes(bytes.begin(), bytes.end());
}

}  // namespace

RemoteAppIconAsset::RemoteAppIconAsset(std::string bundleId, std::span<const std::uint8_t> bytes)
    : bundleId_(std::move(bundleId)) {
  // Checks the member, because the parameter of the same name has already been moved from.
  requireIdentifier("bundleId", bundleId_);
  bytes_ = boundedCopy("App icon", bytes, kMaxBytes);
}

ValueMap RemoteAppIconAsset::toJson() const {
  ValueMap json;
  json.reserve(3);
  json.append("bundleId", Value(bundleId_));
  json.append("mimeType", Value("image/png"));
  json.append("data", Value(base64Encode(bytes_)));
  return json;
}

RemoteSourceThumbnailAsset::RemoteSourceThumbnailAsset(std::string sourceId,
                                                       std::int64_t geometryVersion,
                                                       std::span<const std::uint8_t> bytes)
    : sourceId_(std::move(sourceId)), geometryVersion_(geometryVersion) {
  requireIdentifier("sourceId", sourceId_);
  // Zero is valid. An identifier fault is reported before this one, a size fault after it.
  if (geometryVersion_ < 0) {
    throw ProtocolFormatException("Thumbnail geometryVersion cannot be negative");
  }
  bytes_ = boundedCopy("Window thumbnail", bytes, kMaxBytes);
}

ValueMap RemoteSourceThumbnailAsset::toJson() const {
  ValueMap json;
  json.reserve(4);
  json.append("sourceId", Value(sourceId_));
  json.append("geometryVersion", Value(geometryVersion_));
  json.append("mimeType", Value("image/jpeg"));
  json.append("data", Value(base64Encode(bytes_)));
  return json;
}

}  // namespace orvane::protocol
