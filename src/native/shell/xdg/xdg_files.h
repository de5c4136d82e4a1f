// The desktop entries the program writes in the user's XDG folders for
// itself (its autostart entry and its URL scheme handler).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::shell {

// The absolute path of the running executable (/proc/self/exe); none when
// it cannot be read or the file is gone.
std::optional<std::string> runningExecutablePath();

// One argument of an Exec line: quoted, with the characters the desktop
// entry format reserves escaped, line breaks and tabs written as escapes,
// and "%" doubled. FileSystemException for any other control character,
// which an entry cannot hold.
std::string desktopExecArgument(std::string_view argument);

// Writes text as folder/name atomically, creating the folder (0700 for the
// parts it makes). FileSystemException when it cannot.
void writeFileAtomically(const std::filesystem::path& folder, const std::string& name, std::string_view text);

// The text of folder/name, at most maxBytes; none when it does not exist.
std::optional<std::string> readSmallFile(const std::filesystem::path& folder, const std::string& name,
                                         std::size_t maxBytes);

// The first line of text (without its newline), removed from text. Key
// files (desktop entries, mimeapps.list) are read with it line by line.
std::string_view takeLine(std::string_view& text);

// The value of key in the "[Desktop Entry]" group of a desktop entry's text.
std::optional<std::string> desktopEntryValue(std::string_view text, std::string_view key);

}  // namespace orvane::shell
