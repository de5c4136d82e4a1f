/*
 * Pins how an unlisted program's identifier is chosen, trimmed and cut, and that it stays apart
 * from desktop-file ids. The first test runs a table of class and path pairs; the second compares
 * a misleading class with the ids of two entry paths.
 */
#include "native/host_bridge/applications/unlisted_application.h"

#include <gtest/gtest.h>

#include "native/host_bridge/applications/desktop_entry.h"

namespace orvane::native {
namespace {

using Id = std::optional<std::string>;

TEST(UnlistedApplicationTest, TheClassElseThePathMakesTheIdentifier) {
  struct Case {
    Id wmClass;
    Id executable;
    Id expected;
  };
  // Long enough to be cut: the prefix "wm-class/" takes 9 of the 512 bytes, which leaves 503. In
  // the last case 9 + 502 bytes leave room for one space, which the second trim removes.
  const std::string longClass(600, 'x');
  for (const Case& c : std::vector<Case>{
           {"Gimp", "/usr/bin/gimp", "wm-class/Gimp"},
           {" jetbrains-idea\n", std::nullopt, "wm-class/jetbrains-idea"},
           {"", "/opt/tool/run", "executable:/opt/tool/run"},
           {" \t", "/opt/tool/run", "executable:/opt/tool/run"},
           {std::nullopt, "/tmp/.mount_App/AppRun", "executable:/tmp/.mount_App/AppRun"},
           // Latin-1 bytes that are not UTF-8 cannot be an identifier.
           {"Caf\xE9", "/usr/bin/cafe", "executable:/usr/bin/cafe"},
           {std::string("a\0b", 3), std::nullopt, std::nullopt},
           {std::nullopt, "relative/path", std::nullopt},
           {std::nullopt, std::nullopt, std::nullopt},
           {longClass, std::nullopt, "wm-class/" + std::string(512 - 9, 'x')},
           {std::string(502, 'x') + "  y", std::nullopt, "wm-class/" + std::string(502, 'x')},
       }) {
    EXPECT_EQ(unlistedApplicationId(c.wmClass, c.executable), c.expected)
        << c.wmClass.value_or("(none)") << " " << c.executable.value_or("(none)");
  }
}

TEST(UnlistedApplicationTest, NeverEqualsADesktopFileId) {
  // Even a class that looks like a desktop-file id, under the entry that
  // id would name.
  const auto id = unlistedApplicationId("org.example.Editor.desktop", std::nullopt);
  // Stops the test here on none, since the lines below dereference the id.
  ASSERT_TRUE(id);
  EXPECT_NE(*id, desktopFileId("/apps", "/apps/org.example.Editor.desktop"));
  // This file's id is "wm-class-org.example.Editor.desktop": a hyphen stands where the identifier
  // has its slash.
  EXPECT_NE(*id, desktopFileId("/apps", "/apps/wm-class/org.example.Editor.desktop"));
}

}  // namespace
}  // namespace orvane::native
