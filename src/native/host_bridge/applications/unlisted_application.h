// The identity of a program that no desktop entry describes (one started
// from a terminal, an AppImage, a Java tool, a script's window), so that its
// windows can be shared too. Its identifier is made from the windows'
// WM_CLASS, else from the program's path, and always holds a "/": a
// desktop-file id never does (the directories of its path are joined with
// "-"), so the identifier can never name an entry, and opening it finds
// nothing.
#pragma once

#include <optional>
#include <string>

namespace orvane::native {

// "wm-class/" and the class when it is usable text, else "executable:" and
// the absolute path; trimmed, at most 512 UTF-8 bytes, none when neither
// gives one.
std::optional<std::string> unlistedApplicationId(const std::optional<std::string>& wmClass,
                                                 const std::optional<std::string>& executable);

}  // namespace orvane::native
