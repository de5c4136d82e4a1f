// The library's names for the native host bridge's channels.
#pragma once

namespace orvane::host {

inline constexpr const char* kPellidorHostBridgeChannel = "pellidor_host_bridge";
inline constexpr const char* kPellidorHostBridgeEventChannel = "pellidor_host_bridge/events";

}  // namespace orvane::host
