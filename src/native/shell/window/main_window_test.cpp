/*
 * Checks the window's rules without a display, using a fake surface that stores the frame and logs
 * calls. The window owns the surface, so the tests keep a raw pointer to inspect it and to play
 * the user's close through onClose.
 */
#include "native/shell/window/main_window.h"

#include <gtest/gtest.h>

#include "native/shell/window/fake/fake_window_surface.h"

namespace orvane::shell {
namespace {

TEST(MainWindow, FittedAndCentredOnTheUsableArea) {
  struct Case {
    WindowRect frame;
    std::optional<WindowRect> usable;
    WindowRect expected;
  };
  // In the first case x is (1920 - 1024) / 2 = 448 and y is 27 + (1053 - 768) / 2 = 169, the odd
  // half pixel being dropped.
  std::vector<Case> cases{
      {{0, 0, 1024, 768}, WindowRect{0, 27, 1920, 1053}, {448, 169, 1024, 768}},
      {{0, 0, 1024, 768}, WindowRect{1920, 0, 800, 600}, {1920, 0, 800, 600}},
      {{0, 0, 1024, 768}, WindowRect{100, 50, 1000, 2000}, {100, 666, 1000, 768}},
      {{30, 40, 1024, 768}, std::nullopt, {30, 40, 1024, 768}},
  };
  for (const auto& c : cases) EXPECT_EQ(fittedAndCentred(c.frame, c.usable), c.expected);
}

TEST(MainWindow, SetUpGivesTheMinimumSizeAndTheFittedFrame) {
  auto surface = std::make_unique<FakeWindowSurface>();
  surface->usable = WindowRect{0, 0, 800, 600};
  // Taken before the move; it stays valid for as long as window lives.
  FakeWindowSurface* fake = surface.get();
  MainWindow window(std::move(surface));
  EXPECT_EQ(fake->minimum, (WindowRect{0, 0, 420, 360}));
  EXPECT_EQ(fake->current, (WindowRect{0, 0, 800, 600}));
}

TEST(MainWindow, CloseHidesWithAMenuMinimisesWithoutAndTellsObservers) {
  auto surface = std::make_unique<FakeWindowSurface>();
  FakeWindowSurface* fake = surface.get();
  MainWindow window(std::move(surface));
  int observed = 0;
  window.addCloseObserver([&] { ++observed; });
  // No menu has been announced yet, so this close minimises; the next one hides.
  fake->onClose();
  window.setMenuShown(true);
  fake->onClose();
  window.open(1234);
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"minimize", "hide", "activate 1234"}));
  EXPECT_EQ(observed, 2);
}

TEST(MainWindow, ActivationTimestampFromTheStartupId) {
  EXPECT_EQ(activationTimestamp("gnome-shell-1234-host-orvane-0_TIME98765"), 98765u);
  EXPECT_EQ(activationTimestamp(""), 0u);
  EXPECT_EQ(activationTimestamp("_TIMEabc"), 0u);
  EXPECT_EQ(activationTimestamp("x_TIME99999999999"), 0u);
}

}  // namespace
}  // namespace orvane::shell
