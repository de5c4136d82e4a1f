// The XDG desktop portal's FileChooser.SaveFile over the session bus. Each
// request runs on its own thread with its own bus connection (the call
// waits for the user) and its result is posted to the loop. No bus, no
// portal or a portal without a file chooser answers "unavailable".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/save_file/save_file_chooser.h"

struct sd_bus_message;

namespace orvane::platform {

class PortalSaveFileChooser final : public SaveFileChooser {
 public:
  // The session bus, or the bus at the given address.
  explicit PortalSaveFileChooser(std::optional<std::string> busAddress = std::nullopt)
      : busAddress_(std::move(busAddress)) {}
  Future<SaveFileChoice> choose(SaveFileRequest request) override;

 private:
  std::optional<std::string> busAddress_;
};

// The portal's Request.Response signal: its response code (0 when a file
// was chosen; 2 when the body cannot be read) and the first of the chosen
// URIs.
struct PortalResponse {
  std::uint32_t response = 2;
  std::optional<std::string> uri;
};
PortalResponse portalResponseOf(sd_bus_message* message);

// The local path of a "file://" URI, percent-decoded; none for any other.
std::optional<std::filesystem::path> pathOfFileUri(const std::string& uri);

}  // namespace orvane::platform
