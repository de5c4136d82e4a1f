// Compares the names the phone sees in order (applications, windows) the
// way the user reads them: ICU's collator for the user's collation locale,
// ignoring case but not accents, so that "Écran" sorts between "Dock" and
// "Finder" and "éditeur" equals "Éditeur".
#pragma once

#include <string>
#include <string_view>

#include "platform/xdg_directories.h"

namespace orvane::native {

// The ICU locale id for collation from the POSIX locale variables (LC_ALL,
// then LC_COLLATE, then LANG): language and territory without codeset or
// modifier. The C and POSIX locales, and no setting at all, give the root
// order ("", ICU's own reading of them orders capitals before small letters).
std::string collationLocaleId(const platform::EnvironmentLookup& environment = platform::processEnvironment);

// Below, equal or above zero as a sorts before, with, or after b; text that
// is not UTF-8 compares with U+FFFD in place of the bad bytes.
int compareLocalizedCaseInsensitive(std::string_view a, std::string_view b);
// The same, with runs of digits compared by their value ("App 2" before
// "App 10").
int compareLocalizedStandard(std::string_view a, std::string_view b);

}  // namespace orvane::native
