// The library's names for the native shell's method channels.
#pragma once

namespace orvane::host {

inline constexpr const char* kHostAppChannel = "pellidor_host_app";
inline constexpr const char* kAppleWebAuthChannel = "orvane/apple_web_auth";

}  // namespace orvane::host
