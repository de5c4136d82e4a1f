/*
 * Checks the desktop entry and the mimeapps.list rewrite as plain text first, then the
 * installation of both in a temporary directory. Expected texts are compared whole where order and
 * untouched lines matter.
 */
#include "native/shell/web_sign_in/scheme_handler.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/errors.h"
#include "native/shell/xdg/xdg_files.h"
#include "platform/account_support/testing/temp_directory_testing.h"

namespace orvane::shell {
namespace {

TEST(SchemeHandler, EntryIsHiddenAndRunsTheQuotedExecutableWithTheUrl) {
  std::string entry = schemeHandlerEntry("/opt/my apps/or$vane");
  EXPECT_NE(entry.find("NoDisplay=true\n"), std::string::npos);
  // Two escapes meet in the file: quoting turns $ into \$, and the entry's string rules then
  // double the backslash, so two backslashes stand before the dollar sign. The quotes keep the
  // space from splitting the path.
  EXPECT_NE(entry.find("Exec=\"/opt/my apps/or\\\\$vane\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/orvane-auth;\n"), std::string::npos);
}

TEST(SchemeHandler, APathCannotAddKeysToTheEntry) {
  // Written raw, the newline would begin a second MimeType line and claim https as well.
  std::string entry = schemeHandlerEntry("/opt/orvane\nMimeType=x-scheme-handler/https;\tx");
  EXPECT_EQ(desktopEntryValue(entry, "MimeType"), "x-scheme-handler/orvane-auth;") << entry;
  // Newline and tab each become a backslash and a letter, which keeps the whole path on the Exec
  // line.
  EXPECT_EQ(desktopEntryValue(entry, "Exec"), "\"/opt/orvane\\nMimeType=x-scheme-handler/https;\\tx\" %u") << entry;
  // The escape character is refused with an exception instead of being written in some other form.
  EXPECT_THROW(schemeHandlerEntry("/opt/orvane\x1b[0m"), FileSystemException);
}

TEST(SchemeHandler, DefaultApplicationIsSetOnceAndOtherLinesKept) {
  const std::string mime = "x-scheme-handler/orvane-auth";
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  // The second case holds the same key in two groups, and only the one under the defaults may
  // change. The third has to insert before a following header, the fourth has to append the header
  // as well.
  std::vector<Case> cases{
      {"empty file", "", "[Default Applications]\nx-scheme-handler/orvane-auth=orvane-auth.desktop\n"},
      {"replaces the old default",
       "[Default Applications]\ntext/plain=a.desktop\nx-scheme-handler/orvane-auth=old.desktop\n[Added Associations]\n"
       "x-scheme-handler/orvane-auth=old.desktop\n",
       "[Default Applications]\ntext/plain=a.desktop\nx-scheme-handler/orvane-auth=orvane-auth.desktop\n"
       "[Added Associations]\nx-scheme-handler/orvane-auth=old.desktop\n"},
      {"adds to the group before the next one",
       "[Default Applications]\ntext/plain=a.desktop\n[Added Associations]\n",
       "[Default Applications]\ntext/plain=a.desktop\nx-scheme-handler/orvane-auth=orvane-auth.desktop\n"
       "[Added Associations]\n"},
      {"adds the group", "[Added Associations]\n",
       "[Added Associations]\n[Default Applications]\nx-scheme-handler/orvane-auth=orvane-auth.desktop\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(withDefaultApplication(c.before, mime, kSchemeHandlerDesktopId), c.after) << c.what;
}

TEST(SchemeHandler, InstallWritesTheEntryAndKeepsTheUsersOtherDefaults) {
  platform::testing::TempDirectory temp;
  std::filesystem::path data = std::filesystem::path(temp.path()) / "data";
  std::filesystem::path config = std::filesystem::path(temp.path()) / "config";
  // Only the config directory is made; installing has to create data/applications itself.
  std::filesystem::create_directories(config);
  // The temporary stream is closed, and so flushed, before the installation reads the file.
  std::ofstream(config / "mimeapps.list") << "[Default Applications]\ntext/html=browser.desktop\n";
  installSchemeHandler(data, config, "/usr/bin/orvane");
  EXPECT_EQ(readSmallFile(data / "applications", kSchemeHandlerDesktopId, 4096), schemeHandlerEntry("/usr/bin/orvane"));
  EXPECT_EQ(readSmallFile(config, "mimeapps.list", 4096),
            "[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/orvane-auth=orvane-auth.desktop\n");
  // The second run finds its own line in the list and replaces it in place, so no duplicate
  // appears.
  installSchemeHandler(data, config, "/usr/bin/orvane");
  EXPECT_EQ(readSmallFile(config, "mimeapps.list", 4096),
            "[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/orvane-auth=orvane-auth.desktop\n")
      << "installing again changes nothing";
}

}  // namespace
}  // namespace orvane::shell
