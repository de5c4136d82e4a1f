// The windows and displays the phone may choose from, as source descriptor
// maps, in the order the phone shows them.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/value.h"
#include "native/host_bridge/sources/source_resolver.h"

namespace orvane::native {

// What the listing knows about one window while it chooses.
struct SourceWindowCandidate {
  std::uint32_t windowId = 0;
  std::int32_t processId = 0;
  std::optional<std::string> bundleId;
  std::optional<ActivationPolicy> activationPolicy;
  std::optional<std::string> title;
  bool isOnScreen = false;
  double area = 0;
  std::optional<bool> isMinimized;
  bool hasOwnerIdentity = false;
};

std::set<std::uint32_t> selectableWindowIds(const std::vector<SourceWindowCandidate>& candidates);

// The descriptor of one display (also used by validation).
ValueMap displaySourceDescriptor(BridgeCore& core, const DesktopDisplay& display,
                                 const std::vector<DesktopDisplay>& displays);

// The scale factor of the display that shows most of the frame.
double backingScaleFactor(const std::vector<DesktopDisplay>& displays, const Rect& frame);
std::string displayName(const std::vector<DesktopDisplay>& displays, std::uint32_t displayId);

// Whether a comes before b.
bool sourceDescriptorOrder(const ValueMap& a, const ValueMap& b);

// The "listSources" reply: ordered windows, then displays.
ValueList listSourceDescriptors(BridgeCore& core);

ValueMap frameMap(const Rect& frame);

}  // namespace orvane::native
