// The XDG desktop portal's FileChooser.SaveFile over the session bus. Each
// request runs on its own thread with its own bus connection (the call
// waits for the user) and its result is posted to the loop. No bus, no
// portal or a portal without a file chooser answers "unavailable".
#pragma once

#include <optional>

#include "platform/save_file/save_file_chooser.h"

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

// The local path of a "file://" URI, percent-decoded; none for any other.
std::optional<std::filesystem::path> pathOfFileUri(const std::string& uri);

}  // namespace orvane::platform
