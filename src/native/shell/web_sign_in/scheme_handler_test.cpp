#include "native/shell/web_sign_in/scheme_handler.h"

#include <gtest/gtest.h>

namespace orvane::shell {
namespace {

TEST(SchemeHandler, EntryIsHiddenAndRunsTheQuotedExecutableWithTheUrl) {
  std::string entry = schemeHandlerEntry("/opt/my apps/or$vane");
  EXPECT_NE(entry.find("NoDisplay=true\n"), std::string::npos);
  EXPECT_NE(entry.find("Exec=\"/opt/my apps/or\\\\$vane\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/orvane-auth;\n"), std::string::npos);
}

TEST(SchemeHandler, DefaultApplicationIsSetOnceAndOtherLinesKept) {
  const std::string mime = "x-scheme-handler/orvane-auth";
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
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

}  // namespace
}  // namespace orvane::shell
