/*
 * Reads and writes the small text files of the XDG folders and prepares what goes into them. An
 * entry's Exec value is built from the running executable's path, escaped by the argument quoting,
 * and stored by replacing the file. Reading back goes the other way: the text is loaded whole and
 * then consumed line by line until the wanted key turns up.
 */
#include "native/shell/xdg/xdg_files.h"

#include <unistd.h>

#include "core/errors.h"
#include "platform/files.h"

namespace orvane::shell {

std::optional<std::string> runningExecutablePath() {
  char buffer[4096];
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  // readlink cuts a long path without reporting it, so a result that fills the space counts as cut
  // and gives none. It adds no terminator either, hence the explicit length below.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer - 1) return std::nullopt;
  std::string path(buffer, static_cast<std::size_t>(length));
  // The kernel marks a replaced or removed executable this way.
  if (path.ends_with(" (deleted)") || path.front() != '/') return std::nullopt;
  return path;
}

std::string desktopExecArgument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    // Inside quotes these four take a backslash; the file format then
    // escapes every backslash once more.
    if (c == '"' || c == '`' || c == '$') {
      // Writes two backslashes before the character: $ is stored as \\$, which the file format
      // reads as \$ and the Exec quoting as $. A backslash itself needs four for the same reason.
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      // A single % would start a field code in an Exec line.
      quoted += "%%";
    } else if (c == '\n' || c == '\t' || c == '\r') {
      // Written as they were, a line break would end the value and start
      // a key of the path's choosing.
      quoted += c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\r";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') {
      throw FileSystemException("A desktop entry cannot hold a control character", std::string(argument));
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

void writeFileAtomically(const std::filesystem::path& folder, const std::string& name, std::string_view text) {
  platform::UniqueFd directory = platform::openOwnDirectory(folder, false);
  platform::replaceFileAt(directory, name, Bytes(text.begin(), text.end()));
}

std::optional<std::string> readSmallFile(const std::filesystem::path& folder, const std::string& name,
                                         std::size_t maxBytes) {
  // A folder that is not itself a directory gives none, just like a missing file, and is not
  // opened.
  if (platform::statNoFollow(folder).type != platform::FileType::directory) return std::nullopt;
  platform::UniqueFd directory = platform::openDirectoryNoFollow(folder);
  auto file = platform::openExistingFileAt(directory, name);
  if (!file) return std::nullopt;
  Bytes bytes = platform::readAll(*file, maxBytes);
  return std::string(bytes.begin(), bytes.end());
}

std::string_view takeLine(std::string_view& text) {
  std::size_t end = text.find('\n');
  // Without a newline end is npos, so the whole rest is the line and text becomes empty, which
  // ends a caller's loop.
  std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  return line;
}

std::optional<std::string> desktopEntryValue(std::string_view text, std::string_view key) {
  bool inEntry = false;
  while (!text.empty()) {
    std::string_view line = takeLine(text);
    if (line.starts_with('[')) {
      // Any other group header switches matching off again, so an Exec key of an action group is
      // not mistaken for the entry's own.
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry) continue;
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = line.substr(0, equals);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    // The whole name must match, so Name[de] does not answer for Name.
    if (name != key) continue;
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // The first match wins, and its escapes are left as written in the file.
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace orvane::shell
