// Asking the user where to save one file. The desktop's own dialog is used
// when the desktop offers one; "unavailable" tells the caller to ask with a
// dialog of its own. Dismissing the dialog is not an error.
#pragma once

#include <filesystem>
#include <string>

#include "core/async/future.h"
#include "platform/xdg_directories.h"

namespace orvane::platform {

struct SaveFileRequest {
  std::string title;
  // The file name offered, in the folder the desktop prefers.
  std::string suggestedName;
  std::string mimeType;
};

enum class SaveFileOutcome { chosen, dismissed, unavailable };

struct SaveFileChoice {
  SaveFileOutcome outcome = SaveFileOutcome::unavailable;
  std::filesystem::path path{};  // when chosen
};

class SaveFileChooser {
 public:
  virtual ~SaveFileChooser() = default;
  virtual Future<SaveFileChoice> choose(SaveFileRequest request) = 0;
};

// The user's downloads folder: XDG_DOWNLOAD_DIR of user-dirs.dirs under the
// XDG config folder, else "Downloads" in the home folder, as the
// environment names them.
std::filesystem::path userDownloadsDirectory(const EnvironmentLookup& environment = processEnvironment);

}  // namespace orvane::platform
