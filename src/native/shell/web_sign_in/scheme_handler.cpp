/*
 * Registers an executable for the callback scheme through two files: a desktop entry that runs it,
 * and the user's mimeapps.list, which names that entry as the default. The list is rewritten in
 * memory, line by line, and then replaced as a whole. The entry is written first, so when that
 * fails the list is not touched.
 */
#include "native/shell/web_sign_in/scheme_handler.h"

#include "native/shell/web_sign_in/sign_in_request.h"
#include "native/shell/xdg/xdg_files.h"

namespace orvane::shell {
namespace {

constexpr std::size_t kMaxMimeAppsBytes = 1 << 20;
constexpr std::string_view kDefaultsGroup = "[Default Applications]";

}  // namespace

std::string schemeHandlerEntry(std::string_view executable) {
  // The %u stays outside the quoted executable, where the desktop replaces it with the URL.
  return std::string("[Desktop Entry]\n"
                     "Type=Application\n"
                     "Name=Orvane sign-in\n"
                     "NoDisplay=true\n"
                     "Terminal=false\n"
                     "Exec=") +
         desktopExecArgument(executable) + " %u\nMimeType=x-scheme-handler/" + kCallbackScheme + ";\n";
}

std::string withDefaultApplication(std::string_view mimeApps, std::string_view mimeType, std::string_view desktopId) {
  std::string line = std::string(mimeType) + "=" + std::string(desktopId);
  std::string result;
  bool inDefaults = false;
  bool written = false;
  while (!mimeApps.empty()) {
    std::string_view current = takeLine(mimeApps);
    if (current.starts_with('[')) {
      // The defaults group ends here without the type, so the line goes in before the next header.
      if (inDefaults && !written) {
        result += line + "\n";
        written = true;
      }
      inDefaults = current == kDefaultsGroup;
    } else if (inDefaults && current.starts_with(std::string(mimeType) + "=")) {
      // The first entry for the type is replaced in place and further ones are dropped. The same
      // key in another group is kept.
      if (!written) result += line + "\n";
      written = true;
      continue;
    }
    result += std::string(current) + "\n";
  }
  // The text ended before a place was found: inside the defaults group only the line is missing,
  // otherwise the header is too.
  if (!written) {
    if (!inDefaults) result += std::string(kDefaultsGroup) + "\n";
    result += line + "\n";
  }
  return result;
}

void installSchemeHandler(const std::filesystem::path& dataHome, const std::filesystem::path& configHome,
                          std::string_view executable) {
  writeFileAtomically(dataHome / "applications", kSchemeHandlerDesktopId, schemeHandlerEntry(executable));
  std::string mimeType = std::string("x-scheme-handler/") + kCallbackScheme;
  std::string current = readSmallFile(configHome, "mimeapps.list", kMaxMimeAppsBytes).value_or("");
  writeFileAtomically(configHome, "mimeapps.list", withDefaultApplication(current, mimeType, kSchemeHandlerDesktopId));
}

}  // namespace orvane::shell
