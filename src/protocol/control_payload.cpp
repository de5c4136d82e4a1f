/*
 * Checks the payload of a control message against the rules of its type and throws
 * ProtocolFormatException at the first broken one. The entry point at the end picks one validator
 * by type; it returns nothing and leaves the payload unchanged. The validators first read fields
 * through the shared readers, which refuse a wrong kind of value, and then test ranges, so the
 * order of reads decides which error a doubly wrong payload gets.
 */
#include "protocol/control_payload.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/errors.h"
#include "core/text.h"
#include "protocol/field_readers.h"
#include "protocol/remote_input_mode.h"
#include "protocol/text_bounds.h"

namespace orvane::protocol {
namespace {

constexpr double kMaxScrollDelta = 10000;
constexpr std::int64_t kMaxKeyCode = 65535;
constexpr std::int64_t kMaxModifiers = 31;
constexpr std::size_t kMaxTextLength = 4096;
constexpr std::size_t kMaxSourceIdLength = 512;
constexpr std::size_t kMaxThumbnailRequests = 8;
constexpr std::size_t kMaxBundleIdSize = 512;

[[noreturn]] void reject(const char* message) { throw ProtocolFormatException(message); }

// NaN fails both comparisons and so counts as outside the range.
bool isUnit(double value) { return value >= 0 && value <= 1; }

// A key holding null counts as absent, the same as a missing key.
bool isPresent(const ValueMap& payload, std::string_view key) { return !payload.get(key).isNull(); }

void validatePointer(const ValueMap& payload) {
  const double x = requiredDouble(payload, "x");
  const double y = requiredDouble(payload, "y");
  if (!isUnit(x) || !isUnit(y)) {
    reject("Pointer coordinates must be normalized to 0...1");
  }
  if (isPresent(payload, "button")) {
    const std::int64_t button = requiredInt(payload, "button");
    if (button < 0 || button > 2) {
      reject("Pointer button must be 0, 1, or 2");
    }
  }
  if (isPresent(payload, "dragging")) {
    // Called only for its throw on a value that is not a boolean; the result is not needed.
    requiredBool(payload, "dragging");
  }
}

void validateScroll(const ValueMap& payload) {
  const double deltaX = requiredDouble(payload, "deltaX");
  const double deltaY = requiredDouble(payload, "deltaY");
  if (std::abs(deltaX) > kMaxScrollDelta || std::abs(deltaY) > kMaxScrollDelta) {
    reject("Scroll deltas exceed the supported range");
  }
  // A position is all or nothing: a key given even as null asks for both.
  if (payload.contains("x") || payload.contains("y")) {
    const double x = requiredDouble(payload, "x");
    const double y = requiredDouble(payload, "y");
    if (!isUnit(x) || !isUnit(y)) {
      reject("Scroll position must be normalized to 0...1");
    }
  }
}

void validateKey(const ValueMap& payload) {
  const std::int64_t keyCode = requiredInt(payload, "keyCode");
  // Read before the key code's range is tested, so modifiers of the wrong kind are reported even
  // when the key code is 70000.
  const std::int64_t modifiers =
      isPresent(payload, "modifiers") ? requiredInt(payload, "modifiers") : 0;
  if (keyCode < 0 || keyCode > kMaxKeyCode) {
    reject("keyCode must fit the macOS virtual-key range");
  }
  if (modifiers < 0 || modifiers > kMaxModifiers) {
    reject("modifiers contains unsupported flags");
  }
}

void validateText(const ValueMap& payload) {
  const std::string text = requiredString(payload, "text");
  if (utf16Length(text) > kMaxTextLength) {
    reject("text exceeds the supported size");
  }
}

void validateThumbnailRequest(const ValueMap& payload) {
  const Value& ids = payload.get("thumbnailSourceIds");
  if (ids.isNull()) {
    return;
  }
  const ValueList* list = ids.ifList();
  // Handles a value that is not a list as well; reject does not return, so the loop below can rely
  // on a non-null list.
  if (list == nullptr || list->empty() || list->size() > kMaxThumbnailRequests) {
    reject("thumbnailSourceIds has an invalid item count");
  }
  for (auto item = list->begin(); item != list->end(); ++item) {
    // The search covers only the items before this one and returns item itself when nothing
    // matches. For "window:1", "window:2", "window:1" the third search stops at the first entry,
    // so the list is refused.
    const std::string* id = item->ifString();
    if (id == nullptr || isBlank(*id) || utf16Length(*id) > kMaxSourceIdLength ||
        std::find(list->begin(), item, *item) != item) {
      reject("thumbnailSourceIds contains an invalid source");
    }
  }
}

void validateSelectSource(const ValueMap& payload) {
  const std::string sourceId = requiredString(payload, "sourceId");
  if (utf16Length(sourceId) > kMaxSourceIdLength) {
    reject("sourceId is too long");
  }
}

void validateOpenApplication(const ValueMap& payload) {
  constexpr const char* kBoundedBundleId = "app.open requires only a bounded bundleId";
  // Extra keys are refused, not ignored; a payload of one wrong key gets past this and fails in
  // requiredString.
  if (payload.size() != 1) {
    reject(kBoundedBundleId);
  }
  const std::string bundleId = requiredString(payload, "bundleId");
  if (!fitsTextBound(bundleId, kMaxBundleIdSize)) {
    reject(kBoundedBundleId);
  }
}

}  // namespace

void validateControlPayload(ControlType type, const ValueMap& payload) {
  // There is no default label, so a compiler with switch warnings on can point out a control type
  // without a case.
  switch (type) {
    case ControlType::pointerMove:
    case ControlType::pointerDown:
    case ControlType::pointerUp:
      validatePointer(payload);
      return;
    case ControlType::scroll:
      validateScroll(payload);
      return;
    case ControlType::keyDown:
    case ControlType::keyUp:
      validateKey(payload);
      return;
    case ControlType::text:
      validateText(payload);
      return;
    case ControlType::setInputMode:
      // The lookup throws on an unknown or missing mode; the mode it returns is not used here.
      remoteInputModeFromWire(payload.get("mode"));
      return;
    case ControlType::requestSourceList:
      validateThumbnailRequest(payload);
      return;
    case ControlType::selectSource:
      validateSelectSource(payload);
      return;
    case ControlType::openApplication:
      validateOpenApplication(payload);
      return;
    case ControlType::viewport:
      return;
  }
}

}  // namespace orvane::protocol
