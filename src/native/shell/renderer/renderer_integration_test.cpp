#include "native/shell/renderer/renderer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native/host_bridge/x11/testing/desktop_session.h"
#include "native/shell/renderer/graphics_driver_pin.h"
#include "native/shell/testing/loop_waits.h"
#include "ui/element.h"
#include "ui/widgets/button.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/scroll_view.h"
#include "ui/widgets/switch.h"
#include "ui/widgets/text_field.h"

// This binary checks input handling only. LeakSanitizer's tracer now and then
// crashes by itself at exit while Mesa's software renderer threads are alive,
// which would fail a run that found nothing; the renderer's leaks are checked
// by the gallery's screenshot test, which exits through SIGTERM.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace orvane::shell {
namespace {

using native::x11::testing::DesktopSession;

// A click is a press and a release that often reach the window together,
// read in one pass over the event queue; nothing may need to follow it
// for it to count.
TEST(RendererDesktop, AClickOnASwitchChangesItWithoutAnyLaterEvent) {
  DesktopSession desktop{false};
  AsioLoop loop;
  std::vector<bool> changes;
  ui::ViewRoot root{ui::switchWidget({.onChanged = [&](bool on) { changes.push_back(on); }})};
  Renderer renderer(loop, root, {.title = "Orvane", .width = 400, .height = 300});
  pinLoadedGraphicsDrivers();
  renderer.show();
  ASSERT_TRUE(testing::runUntilBounded(loop, [&] { return renderer.isVisible(); }));
  WindowRect frame = renderer.frame();
  const std::string centre = std::to_string(frame.x + frame.width / 2) + " " + std::to_string(frame.y + frame.height / 2);
  testing::runBeside(loop, [&] { ASSERT_EQ(std::system(("xdotool mousemove " + centre).c_str()), 0); });
  testing::runFor(loop, std::chrono::milliseconds(500));
  testing::runBeside(loop, [] { ASSERT_EQ(std::system("xdotool click 1"), 0); });
  EXPECT_TRUE(testing::runUntilBounded(loop, [&] { return !changes.empty(); }));
  EXPECT_EQ(changes, std::vector<bool>{true});
}

// Shows the window with keyboard focus and lets it settle.
bool showWithFocus(AsioLoop& loop, Renderer& renderer) {
  pinLoadedGraphicsDrivers();
  renderer.show();
  renderer.activate(0);
  if (!testing::runUntilBounded(loop, [&] { return renderer.isVisible(); })) return false;
  testing::runFor(loop, std::chrono::milliseconds(500));
  return true;
}

// Every control takes keyboard focus in drawing order: Space toggles the
// focused switch and Enter presses the focused button. The keys are given
// while the loop is not running, so every press and release, and Shift's
// release after Shift+Tab, are read in one pass: each key must count.
TEST(RendererDesktop, TabReachesEveryControlAndSpaceOrEnterActivatesIt) {
  DesktopSession desktop{false};
  AsioLoop loop;
  std::vector<bool> changes;
  int presses = 0;
  ui::ViewRoot root{ui::column({.children = {
                                    ui::textField({.hint = "Name"}),
                                    ui::filledButton({.onPressed = [&] { ++presses; }, .label = "Save"}),
                                    ui::switchWidget({.onChanged = [&](bool on) { changes.push_back(on); }}),
                                }})};
  Renderer renderer(loop, root, {.title = "Orvane", .width = 400, .height = 300});
  ASSERT_TRUE(showWithFocus(loop, renderer));

  // The field, the button, then the switch.
  ASSERT_EQ(std::system("xdotool key Tab Tab Tab space"), 0);
  EXPECT_TRUE(testing::runUntilBounded(loop, [&] { return !changes.empty(); }));
  EXPECT_EQ(changes, std::vector<bool>{true});
  EXPECT_EQ(presses, 0);

  // Back to the button.
  ASSERT_EQ(std::system("xdotool key shift+Tab Return"), 0);
  EXPECT_TRUE(testing::runUntilBounded(loop, [&] { return presses > 0; }));
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(changes.size(), 1u);
}

const ui::Element* findByKey(const ui::Element& element, const std::string& key) {
  if (element.widget().key() == key) return &element;
  for (const auto& child : element.children()) {
    if (const ui::Element* found = findByKey(*child, key)) return found;
  }
  return nullptr;
}

// Tab moves through a page taller than the window; the control it reaches
// below the visible part is scrolled into view.
TEST(RendererDesktop, TabToAControlBelowTheVisiblePartScrollsItIntoView) {
  DesktopSession desktop{false};
  AsioLoop loop;
  constexpr int kButtons = 8;
  std::vector<int> presses(kButtons, 0);
  std::vector<ui::WidgetPtr> buttons;
  for (int i = 0; i < kButtons; ++i) {
    buttons.push_back(ui::filledButton(
        {.key = "button-" + std::to_string(i), .onPressed = [&presses, i] { ++presses[i]; }, .label = "Button"}));
  }
  ui::ViewRoot root{ui::scrollView(ui::column({.mainAxisSize = ui::MainAxisSize::min, .spacing = 40, .children = buttons}))};
  Renderer renderer(loop, root, {.title = "Orvane", .width = 400, .height = 300});
  ASSERT_TRUE(showWithFocus(loop, renderer));
  const ui::Element* last = findByKey(*root.topRoute().contentElement(), "button-" + std::to_string(kButtons - 1));
  ASSERT_NE(last, nullptr);
  ASSERT_GT(last->rect().bottom(), 300) << "the last button must start out of sight";

  std::string keys = "xdotool key";
  for (int i = 0; i < kButtons; ++i) keys += " Tab";
  ASSERT_EQ(std::system((keys + " Return").c_str()), 0);
  EXPECT_TRUE(testing::runUntilBounded(loop, [&] { return presses.back() > 0; }));
  EXPECT_TRUE(testing::runUntilBounded(loop, [&] { return last->rect().bottom() <= 300 && last->rect().top >= 0; }))
      << "the focused button stayed at " << last->rect().top;
}

// Remembers the cursor the renderer last asked for.
class RecordingCursorSetter final : public CursorSetter {
 public:
  void setCursor(PointerCursor cursor) override { shown = cursor; }
  std::optional<PointerCursor> shown;
};

// Buttons, links and switches show the pointing hand while the pointer is
// over them and enabled; text lines the text beam; anything else the arrow.
TEST(RendererDesktop, TheControlUnderThePointerChoosesTheCursor) {
  DesktopSession desktop{false};
  AsioLoop loop;
  auto cursors = std::make_shared<RecordingCursorSetter>();
  ui::ViewRoot root{ui::column({.children = {
                                    ui::filledButton({.key = "button", .onPressed = [] {}, .label = "Save"}),
                                    ui::gap(20),
                                    ui::textButton({.key = "link", .onPressed = [] {}, .label = "Learn more"}),
                                    ui::gap(20),
                                    ui::filledButton({.key = "disabled", .label = "Not now"}),
                                    ui::gap(20),
                                    ui::switchWidget({.key = "switch", .onChanged = [](bool) {}}),
                                    ui::gap(20),
                                    ui::textField({.key = "field", .hint = "Name"}),
                                }})};
  Renderer renderer(loop, root, {.title = "Orvane", .width = 400, .height = 400, .cursors = cursors});
  ASSERT_TRUE(showWithFocus(loop, renderer));
  const WindowRect frame = renderer.frame();
  const ui::Element& page = *root.topRoute().contentElement();

  struct Case {
    const char* key;
    PointerCursor expected;
  } cases[] = {
      {"button", PointerCursor::pointingHand}, {"disabled", PointerCursor::arrow},
      {"link", PointerCursor::pointingHand},   {"field", PointerCursor::textBeam},
      {"switch", PointerCursor::pointingHand},
  };
  for (const auto& c : cases) {
    const ui::Element* control = findByKey(page, c.key);
    ASSERT_NE(control, nullptr) << c.key;
    const ui::Rect rect = control->rect();
    const std::string point = std::to_string(frame.x + static_cast<int>(rect.left + rect.width / 2)) + " " +
                              std::to_string(frame.y + static_cast<int>(rect.top + rect.height / 2));
    testing::runBeside(loop, [&] { ASSERT_EQ(std::system(("xdotool mousemove " + point).c_str()), 0); });
    EXPECT_TRUE(testing::runUntilBounded(loop, [&] { return cursors->shown == c.expected; }))
        << c.key << " shows cursor " << static_cast<int>(cursors->shown.value_or(PointerCursor::arrow));
  }
  // Back over the empty part of the page.
  const std::string below = std::to_string(frame.x + 200) + " " + std::to_string(frame.y + 390);
  testing::runBeside(loop, [&] { ASSERT_EQ(std::system(("xdotool mousemove " + below).c_str()), 0); });
  EXPECT_TRUE(testing::runUntilBounded(loop, [&] { return cursors->shown == PointerCursor::arrow; }));
}

}  // namespace
}  // namespace orvane::shell
