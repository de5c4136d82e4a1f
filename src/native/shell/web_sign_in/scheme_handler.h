// Makes this program the user's handler of "orvane-auth:" URLs, so that the
// browser's sign-in callback starts `orvane` with the URL, which hands it
// to the running instance.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::shell {

inline constexpr const char* kSchemeHandlerDesktopId = "orvane-auth.desktop";

// The hidden desktop entry that runs executable with the callback URL.
std::string schemeHandlerEntry(std::string_view executable);

// The mimeapps.list text with desktopId as the default for mimeType; every
// other line kept as it was.
std::string withDefaultApplication(std::string_view mimeApps, std::string_view mimeType, std::string_view desktopId);

// Writes the entry into dataHome/applications and the default into
// configHome/mimeapps.list. FileSystemException when either cannot be written.
void installSchemeHandler(const std::filesystem::path& dataHome, const std::filesystem::path& configHome,
                          std::string_view executable);

}  // namespace orvane::shell
