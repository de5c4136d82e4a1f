// The decimal number the native capturer knows a window or display by, read
// from a RemoteSource id ("window:42", "display:1").
#pragma once

#include <optional>
#include <string>

#include "protocol/remote_source.h"

namespace orvane::session {

// For a window source whose id is "window:" and a number in
// 1..4,294,967,295 written without sign, spaces or leading zero: the number.
std::optional<std::string> macOSNativeWindowCaptureId(const protocol::RemoteSource& source);
// The same for a display source and "display:".
std::optional<std::string> macOSNativeDisplayCaptureId(const protocol::RemoteSource& source);
// The window id for a window source, the display id for any other.
std::optional<std::string> nativeCaptureIdOf(const protocol::RemoteSource& source);

}  // namespace orvane::session
