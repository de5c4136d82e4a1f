/*
 * Checks generated colour schemes and how theme changes reach built widgets. The scheme test
 * measures hue and contrast directly. The widget tests pump a tree whose text names the theme it
 * read, change the window's theme or brightness, pump again and look for the new text.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/async/fake/fake_loop.h"
#include "ui/navigator.h"
#include "ui/testing/tester.h"
#include "ui/theme.h"
#include "ui/widgets/builders.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/text.h"

namespace orvane::ui {
namespace {

// Relative luminance as WCAG defines it: each channel is scaled to 0..1, made linear, then
// weighted by how bright the eye finds it. Black gives 0 and white gives 1.
double luminance(Color c) {
  auto lin = [](int v) {
    double x = v / 255.0;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(c.red()) + 0.7152 * lin(c.green()) + 0.0722 * lin(c.blue());
}

// The WCAG contrast ratio, the same whichever colour comes first. The 0.05 keeps the divisor above
// zero: black against white gives 1.05 / 0.05 = 21, equal colours give 1.
double contrast(Color a, Color b) {
  double la = luminance(a) + 0.05, lb = luminance(b) + 0.05;
  return std::max(la, lb) / std::min(la, lb);
}

TEST(ColorSchemeTest, SeedSchemesKeepTheHueAndReadableContrastInBothBrightnesses) {
  const Color seed{0xFF6C5CE7};
  const double seedHue = hueChromaOf(seed).hue;
  for (Brightness b : {Brightness::light, Brightness::dark}) {
    ColorScheme s = ColorScheme::fromSeed(seed, b);
    EXPECT_NEAR(hueChromaOf(s.primary).hue, seedHue, 8);
    EXPECT_GE(contrast(s.primary, s.onPrimary), 4.5);
    EXPECT_GE(contrast(s.surface, s.onSurface), 7);
    EXPECT_GE(contrast(s.error, s.onError), 4.5);
    EXPECT_GE(contrast(s.inverseSurface, s.onInverseSurface), 4.5);
  }
  ColorScheme light = ColorScheme::fromSeed(seed, Brightness::light);
  ColorScheme dark = ColorScheme::fromSeed(seed, Brightness::dark);
  EXPECT_GT(luminance(light.surface), luminance(dark.surface));
  // The primary colour runs opposite to the surface: darker in the light scheme, lighter in the
  // dark one.
  EXPECT_LT(luminance(light.primary), luminance(dark.primary));
}

TEST(ThemeTest, ChangingTheBrightnessRebuildsWidgetsThatReadTheTheme) {
  FakeLoop loop;
  testing::Tester tester(loop);
  tester.pumpWidget(builder([](BuildContext& context) {
    return text(Theme::of(context).brightness() == Brightness::dark ? "dark" : "light");
  }));
  EXPECT_TRUE(tester.exists(testing::byText("light")));
  tester.root().setBrightness(Brightness::dark);
  tester.pump();
  EXPECT_TRUE(tester.exists(testing::byText("dark")));
}

TEST(ThemeTest, ThemesSetAfterTheWindowOpenedApplyInBothBrightnesses) {
  FakeLoop loop;
  testing::Tester tester(loop);
  const ThemeData light = ThemeData::fromSeed(Color{0xFF00A86B}, Brightness::light);
  const ThemeData dark = ThemeData::fromSeed(Color{0xFF00A86B}, Brightness::dark);
  // Compares the primary colour rather than the brightness, because a brightness check could not
  // tell the new themes from those the window started with.
  auto schemeName = [light, dark](BuildContext& context) {
    const Color primary = Theme::of(context).colorScheme.primary;
    return text(primary == light.colorScheme.primary ? "new light"
                : primary == dark.colorScheme.primary ? "new dark"
                                                      : "old");
  };
  tester.pumpWidget(builder(schemeName));
  // Establishes that the starting theme matches neither new one, so the later matches prove that
  // setThemes took effect.
  EXPECT_TRUE(tester.exists(testing::byText("old")));
  tester.root().setThemes(light, dark);
  tester.pump();
  EXPECT_TRUE(tester.exists(testing::byText("new light")));
  tester.root().setBrightness(Brightness::dark);
  tester.pump();
  EXPECT_TRUE(tester.exists(testing::byText("new dark")));
}

TEST(ThemeTest, DialogsTakeAThemePlacedInThePageAndOtherwiseFollowTheWindow) {
  FakeLoop loop;
  testing::Tester tester(loop);
  auto brightnessText = builder([](BuildContext& context) {
    return text(Theme::of(context).brightness() == Brightness::dark ? "dark dialog" : "light dialog");
  });
  // The builders fill these in while pumpWidget builds the page, so they can be used only after
  // that call. One context lies above any page theme, the other below the dark Theme.
  BuildContext* plain = nullptr;
  BuildContext* darkPane = nullptr;
  tester.pumpWidget(column({.children = {
                                builder([&plain](BuildContext& c) {
                                  plain = &c;
                                  return text("plain");
                                }),
                                make<Theme>(ThemeData::fromSeed(Color{0xFF6C5CE7}, Brightness::dark),
                                            builder([&darkPane](BuildContext& c) {
                                              darkPane = &c;
                                              return text("dark pane");
                                            })),
                            }}));
  (void)Navigator::showDialog<bool>(*darkPane, [brightnessText](BuildContext&) { return brightnessText; });
  tester.pump();
  EXPECT_TRUE(tester.exists(testing::byText("dark dialog")));
  // Closes the first dialog, so that the texts matched below can come only from the second.
  tester.tapOutside();

  (void)Navigator::showDialog<bool>(*plain, [brightnessText](BuildContext&) { return brightnessText; });
  tester.pump();
  EXPECT_TRUE(tester.exists(testing::byText("light dialog")));
  // The second dialog stays open across the change, which shows that it follows the window rather
  // than keeping the theme it opened with.
  tester.root().setBrightness(Brightness::dark);
  tester.pump();
  EXPECT_TRUE(tester.exists(testing::byText("dark dialog")));
}

}  // namespace
}  // namespace orvane::ui
