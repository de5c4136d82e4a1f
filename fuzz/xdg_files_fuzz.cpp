// The files of the user's XDG folders that the program reads back: its
// autostart entry ("autostart"), mimeapps.list when it makes itself the
// sign-in scheme's handler ("mimeapps") and user-dirs.dirs for the
// downloads folder ("user-dirs"). The first line names the reader; the rest
// is the file.
#include <filesystem>
#include <string_view>

#include "fuzz_input.h"
#include "named_reader_input.h"
#include "native/shell/login_item/login_item.h"
#include "native/shell/web_sign_in/scheme_handler.h"
#include "native/shell/web_sign_in/sign_in_request.h"
#include "platform/save_file/save_file_chooser.h"
#include "scratch_folder.h"

namespace {

using orvane::fuzz::require;

const std::filesystem::path& configHome() {
  static const std::filesystem::path folder = [] {
    const auto path = orvane::fuzz::scratchFolder() / "config";
    std::filesystem::create_directories(path / "autostart");
    return path;
  }();
  return folder;
}

void readAutostartEntry(const std::uint8_t* data, std::size_t size) {
  orvane::fuzz::writeScratchFile("config/autostart/" + orvane::shell::AutostartLoginItem::kEntryName, data, size);
  orvane::shell::AutostartLoginItem item(configHome(), std::nullopt);
  const std::string state = item.state();
  // Only an entry larger than any the program writes makes the folder unusable.
  require(state == orvane::shell::kLoginItemEnabled || state == orvane::shell::kLoginItemDisabled ||
          state == orvane::shell::kLoginItemNotFound ||
          (state == orvane::shell::kLoginItemUnavailable && size > 64 * 1024));
}

// The handler is the one default of the scheme, every other line is kept,
// and making it the default again changes nothing.
void readMimeApps(std::string_view text) {
  const std::string kType = std::string("x-scheme-handler/") + orvane::shell::kCallbackScheme;
  const std::string line = kType + "=" + orvane::shell::kSchemeHandlerDesktopId;
  const std::string result = orvane::shell::withDefaultApplication(text, kType, orvane::shell::kSchemeHandlerDesktopId);
  std::size_t defaults = 0;
  bool inDefaults = false;
  for (std::string_view rest = result; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    require(end != std::string_view::npos);
    const std::string_view current = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (current.starts_with('[')) inDefaults = current == "[Default Applications]";
    if (!inDefaults || !current.starts_with(kType + "=")) continue;
    require(current == line);
    ++defaults;
  }
  require(defaults == 1);
  require(orvane::shell::withDefaultApplication(result, kType, orvane::shell::kSchemeHandlerDesktopId) == result);
}

void readUserDirs(const std::uint8_t* data, std::size_t size) {
  orvane::fuzz::writeScratchFile("config/user-dirs.dirs", data, size);
  const auto downloads = orvane::platform::userDownloadsDirectory([](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "XDG_CONFIG_HOME") return configHome().string();
    if (std::string_view(name) == "HOME") return "/home/fuzz";
    return std::nullopt;
  });
  require(downloads.is_absolute());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = orvane::fuzz::namedReaderInput(data, size);
  if (!input) return 0;
  configHome();
  if (input->reader == "autostart") {
    readAutostartEntry(input->data(), input->bytes.size());
  } else if (input->reader == "mimeapps") {
    readMimeApps(input->bytes);
  } else if (input->reader == "user-dirs") {
    readUserDirs(input->data(), input->bytes.size());
  }
  return 0;
}
