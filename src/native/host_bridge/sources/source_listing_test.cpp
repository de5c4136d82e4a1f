/*
 * Runs the source listing against the fixture's fake desktop and checks which windows are offered,
 * what a descriptor holds and in what order the sources come. A test first adds applications and
 * windows, then calls listSourceDescriptors, directly or through the ids() helper. The desktop is
 * read again on each call, so a test can change a setting and list a second time. No test adds the
 * display with id 1: it comes with the fixture, and the expected lists therefore contain it after
 * the windows.
 */
#include "native/host_bridge/sources/source_listing.h"

#include <gtest/gtest.h>

#include "native/host_bridge/testing/bridge_test_support.h"

namespace orvane::native {
namespace {

class SourceListingTest : public BridgeFixture {
 protected:
  // Keeps just the ids, in reply order, so that one comparison checks both which sources are
  // offered and how they are sorted.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& v : listSourceDescriptors(core)) out.push_back(v.asMap().get("id").asString());
    return out;
  }
};

TEST_F(SourceListingTest, DescribesAWindowWithItsOwnerAndADisplay) {
  addEditor();
  auto list = listSourceDescriptors(core);
  ASSERT_EQ(list.size(), 2u);
  const ValueMap& w = list[0].asMap();
  EXPECT_EQ(w.get("id"), Value("window:7"));
  EXPECT_EQ(w.get("kind"), Value("window"));
  // The bytes E2 80 94 are an em dash in UTF-8; the name joins the window title and the
  // application name with it.
  EXPECT_EQ(w.get("name"), Value("Notes \xE2\x80\x94 Editor"));
  EXPECT_EQ(w.get("frame"), Value(ValueMap{{"left", Value(100.0)}, {"top", Value(50.0)},
                                           {"width", Value(1920.0)}, {"height", Value(1000.0)}}));
  // The expected version is computed from the id and the frame, so the listing must use exactly
  // these two as its input.
  EXPECT_EQ(w.get("geometryVersion"), Value(static_cast<long long>(version("window:7", kEditorFrame))));
  EXPECT_EQ(w.get("scaleFactor"), Value(2.0));
  EXPECT_EQ(w.get("appName"), Value("Editor"));
  EXPECT_EQ(w.get("bundleId"), Value("org.example.Editor.desktop"));
  EXPECT_EQ(w.get("windowTitle"), Value("Notes"));
  EXPECT_EQ(w.get("displayId"), Value("1"));
  EXPECT_EQ(w.get("ownerProcessId"), Value(kEditorPid));
  EXPECT_EQ(w.get("ownerStartedAt"), Value(1'700'000'000'000LL));
  const ValueMap& d = list[1].asMap();
  EXPECT_EQ(d.get("id"), Value("display:1"));
  EXPECT_EQ(d.get("name"), Value("Built-in"));
  // A display has no owner, so the owner keys are absent instead of present with an empty value.
  EXPECT_FALSE(d.contains("appName"));
  EXPECT_FALSE(d.contains("ownerProcessId"));
}

TEST_F(SourceListingTest, FiltersBySizeLayerOwnerAndOwnProcess) {
  desktop.addApplication(kEditorPid, "org.example.Editor.desktop", "Editor");
  desktop.addApplication(kOwnPid, "orvane.desktop", "Orvane");
  desktop.addApplication(300, "", "No Entry");
  // One unit narrower than window 2, which is accepted at 120 by 80, so the pair pins the width
  // limit from both sides.
  desktop.addWindow(1, kEditorPid, "Narrow", Rect{0, 0, 119, 200});
  desktop.addWindow(2, kEditorPid, "Smallest", Rect{0, 0, 120, 80});
  // The size is ample here and in the next windows, so each of them can be dropped for just the
  // one property it varies.
  desktop.addWindow(3, kEditorPid, "Dock", Rect{0, 0, 500, 500}).window.layer = 1;
  desktop.addWindow(4, kOwnPid, "Own", Rect{0, 0, 500, 500});
  desktop.addWindow(5, 300, "Anonymous", Rect{0, 0, 500, 500});
  desktop.addWindow(6, kEditorPid, "Ownerless", Rect{0, 0, 500, 500}).window.owner.reset();
  // An infinite width would pass a plain lower limit, so leaving this window out takes a check
  // that the frame is finite.
  desktop.addWindow(8, kEditorPid, "Infinite", Rect{0, 0, INFINITY, 500});
  EXPECT_EQ(ids(), (std::vector<std::string>{"window:2", "display:1"}));
}

// Application 1 has titled windows, so its untitled window 12 is dropped although its area of
// 270000 is three times that of window 10. Application 3 is an accessory with no titled window and
// gets nothing.
TEST_F(SourceListingTest, ChoosesTitledWindowsOrOneBestUntitledWindow) {
  desktop.addApplication(1, "a.desktop", "A");
  desktop.addApplication(2, "b.desktop", "B");
  desktop.addApplication(3, "c.desktop", "C").activationPolicy = ActivationPolicy::accessory;
  desktop.addWindow(10, 1, "One", Rect{0, 0, 300, 300});
  desktop.addWindow(11, 1, "Two", Rect{0, 300, 300, 300});
  desktop.addWindow(12, 1, "", Rect{0, 600, 900, 300});
  // B: untitled only; the on-screen one beats the larger off-screen one, then
  // the larger, then the smaller window number.
  auto& off = desktop.addWindow(20, 2, " ", Rect{0, 0, 2000, 2000});
  off.window.onScreen = false;
  desktop.addWindow(22, 2, "", Rect{0, 0, 400, 400});
  // Windows 21 and 22 both cover 160000, so the smaller number wins even though 22 was added
  // first; 23 covers just 90000.
  desktop.addWindow(21, 2, "", Rect{500, 0, 400, 400});
  desktop.addWindow(23, 2, "", Rect{0, 500, 300, 300});
  desktop.addWindow(30, 3, "", Rect{0, 0, 500, 500});
  EXPECT_EQ(ids(), (std::vector<std::string>{"window:10", "window:11", "window:21", "display:1"}));
}

TEST_F(SourceListingTest, MinimizedCursorAndAssistantWindowsAreNotOffered) {
  desktop.addApplication(1, "a.desktop", "A");
  desktop.addApplication(2, "com.apple.talagent", "Talagent");
  desktop.addWindow(10, 1, "Kept", Rect{0, 0, 300, 300});
  auto& minimized = desktop.addWindow(11, 1, "Minimized", Rect{0, 0, 300, 300});
  minimized.accessible->minimized = true;
  minimized.window.onScreen = false;
  // The odd case and the outer spaces show that this title is recognised after trimming and
  // without regard to case.
  desktop.addWindow(12, 1, "  sOFTWARE cursor ", Rect{0, 300, 300, 300});
  desktop.addWindow(13, 2, "Assistant", Rect{0, 0, 300, 300});
  // Off screen but not minimized, so it stays on offer as long as accessibility can tell the two
  // states apart.
  auto& offscreen = desktop.addWindow(14, 1, "Elsewhere", Rect{0, 600, 300, 300});
  offscreen.window.onScreen = false;
  EXPECT_EQ(ids(), (std::vector<std::string>{"window:10", "window:14", "display:1"}));
  // Without accessibility no minimized state is known: only on-screen windows.
  desktop.accessibility = false;
  EXPECT_EQ(ids(), (std::vector<std::string>{"window:10", "display:1"}));
}

// Window 13 belongs to Alpha yet follows zeta's window 12, because being on screen outranks names.
// Within Alpha, "another" precedes "Same", which plain byte order would reverse. The equal titles
// of 9 and 10 leave the ids, and as text "window:10" sorts before "window:9".
TEST_F(SourceListingTest, OrdersOnScreenFirstThenByNamesThenIdAsText) {
  desktop.addApplication(1, "z.desktop", "zeta");
  desktop.addApplication(2, "a.desktop", "Alpha");
  desktop.addWindow(9, 2, "Same", Rect{0, 0, 300, 300});
  desktop.addWindow(10, 2, "Same", Rect{400, 0, 300, 300});
  desktop.addWindow(11, 2, "another", Rect{0, 400, 300, 300});
  desktop.addWindow(12, 1, "Zed", Rect{400, 400, 300, 300});
  auto& hidden = desktop.addWindow(13, 2, "Behind", Rect{800, 0, 300, 300});
  hidden.window.onScreen = false;
  // This display has no name, so the listing builds one from its id.
  desktop.displayList.push_back(DesktopDisplay{5, std::nullopt, Rect{2560, 0, 1920, 1080}, 1.0, true});
  EXPECT_EQ(ids(), (std::vector<std::string>{"window:11", "window:10", "window:9", "window:12", "window:13",
                                             "display:1", "display:5"}));
  EXPECT_EQ(listSourceDescriptors(core).back().asMap().get("name"), Value("Display 5"));
}

TEST_F(SourceListingTest, NamesCompareIgnoringCaseBeyondAscii) {
  desktop.addApplication(1, "finder.desktop", "Finder");
  // The literal is split because a hex escape takes in every hex digit that follows, and the "c"
  // of "cran" is one.
  desktop.addApplication(2, "ecran.desktop", "\xC3\x89" "cran");  // Écran
  desktop.addApplication(3, "dock.desktop", "Dock");
  desktop.addApplication(4, "write.desktop", "Write");
  desktop.addWindow(10, 1, "Home", Rect{0, 0, 300, 300});
  desktop.addWindow(20, 2, "Main", Rect{0, 300, 300, 300});
  desktop.addWindow(30, 3, "Apps", Rect{0, 600, 300, 300});
  // Titles equal but for the case of an accented letter tie, and the ids decide.
  desktop.addWindow(42, 4, "\xC3\x89" "diteur", Rect{300, 0, 300, 300});  // Éditeur
  // In byte order the capital letter (C3 89) would come before the small one (C3 A9) and put 42
  // first; 41 leads only if the titles tie.
  desktop.addWindow(41, 4, "\xC3\xA9" "diteur", Rect{300, 300, 300, 300});  // éditeur
  EXPECT_EQ(ids(), (std::vector<std::string>{"window:30", "window:20", "window:10", "window:41", "window:42",
                                             "display:1"}));
}

TEST_F(SourceListingTest, NamesAreTrimmedAndCutAtWholeCharacters) {
  desktop.addApplication(1, "a.desktop", "   ");
  std::string title(4094, 'x');
  title += "\xC3\xA9\xC3\xA9";  // two 2-byte characters across the 4096 limit
  // The title is 4098 bytes without its outer spaces. Cut to 4096, the name keeps 4094 letters and
  // the first accented character, and the application name no longer fits. The separate
  // windowTitle stops at 3072 bytes.
  desktop.addWindow(10, 1, "  " + title + "  ", Rect{0, 0, 300, 300});
  auto map = listSourceDescriptors(core)[0].asMap();
  EXPECT_EQ(map.get("appName"), Value("Unknown app"));
  EXPECT_EQ(map.get("name").asString(), std::string(4094, 'x') + "\xC3\xA9");
  EXPECT_EQ(map.get("windowTitle").asString(), std::string(3072, 'x'));
}

TEST_F(SourceListingTest, BlockedListingFailsWithoutReadingWindows) {
  addEditor();
  // Reading the list would now fail with an error of its own, so getting "device-sleep" proves
  // that the block is checked first.
  desktop.windowListReadable = false;
  core.state.setBlockReason("device-sleep", true);
  auto error = bridgeErrorOf([&] { listSourceDescriptors(core); });
  EXPECT_EQ(error.reason(), "device-sleep");
}

}  // namespace
}  // namespace orvane::native
