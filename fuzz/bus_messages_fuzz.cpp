// The readers of D-Bus signals: logind's PrepareForSleep and
// PrepareForShutdown ("starting"), its session's PropertiesChanged
// ("properties") and the save-file portal's Response ("portal"). The first
// line names the reader; the rest is the signal's body (bus_message_input.h).
#include <string_view>

#include "bus_message_input.h"
#include "native/host_bridge/linux/logind_signals.h"
#include "platform/save_file/portal_save_file_chooser.h"

namespace {

using orvane::fuzz::require;

void readPortalResponse(sd_bus_message* message) {
  const auto response = orvane::platform::portalResponseOf(message);
  if (!response.uri) return;
  if (const auto path = orvane::platform::pathOfFileUri(*response.uri)) {
    require(path->is_absolute() && path->string().find('\0') == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto end = input.find('\n');
  if (end == std::string_view::npos) return 0;
  const std::string_view reader = input.substr(0, end);
  const auto message = orvane::fuzz::busMessageOf(input.substr(end + 1));
  if (!message) return 0;
  if (reader == "starting") {
    orvane::native::linux_host::startingOf(message.get());
  } else if (reader == "properties") {
    for (const auto& [reason, blocked] : orvane::native::linux_host::sessionChangesOf(message.get())) {
      require(reason == "screen-locked" || reason == "session-inactive");
    }
  } else if (reader == "portal") {
    readPortalResponse(message.get());
  }
  return 0;
}
