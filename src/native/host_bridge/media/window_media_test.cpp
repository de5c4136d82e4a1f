/*
 * Covers the size rule, the retrying encoder, whole thumbnail requests and the icon replies.
 * Requests run against the fixture's desktop, whose windows, images and icons the tests fill in,
 * while desktop entries and theme icons are real files in a temporary directory. Pictures are
 * decoded again, so the size and colour of what is sent can be checked.
 */
#include "native/host_bridge/media/window_media.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "native/host_bridge/testing/bridge_test_support.h"

namespace orvane::native {
namespace {

TEST(ThumbnailSizeTest, FitsTheBoxWithoutEnlarging) {
  EXPECT_EQ(thumbnailPixelSize(360, 240, Rect{0, 0, 200, 100}), (PixelSize{200, 100}));
  // The widths give 0.25 and the heights about 0.27; the smaller wins, so 900 becomes 225.
  EXPECT_EQ(thumbnailPixelSize(360, 240, Rect{0, 0, 1440, 900}), (PixelSize{360, 225}));
  EXPECT_EQ(thumbnailPixelSize(360, 240, Rect{0, 0, 1000, 10}), (PixelSize{360, 4}));
  // The height would come to 0.0036 and round to 0; it is raised to 1.
  EXPECT_EQ(thumbnailPixelSize(360, 240, Rect{0, 0, 100000, 1}), (PixelSize{360, 1}));
}

TEST(ThumbnailEncodingTest, LowersQualityAndShrinksUntilTheFileFits) {
  struct Try {
    int width;
    int quality;
  };
  std::vector<Try> tries;
  // One byte over the limit twice, then exactly on it, which still fits.
  std::vector<std::size_t> sizes = {40961, 40961, 40960};
  // Records each call and answers with a file of the planned size; a call beyond the planned ones
  // would index past the end of sizes.
  auto encoder = [&](const Image& image, int quality) {
    tries.push_back({image.width, quality});
    return Bytes(sizes[tries.size() - 1], 1);
  };
  EXPECT_EQ(encodeThumbnailJpeg(Image::filled(400, 100, 0, 0, 0), encoder).size(), 40960u);
  ASSERT_EQ(tries.size(), 3u);
  EXPECT_EQ(tries[0].quality, 58);
  EXPECT_EQ(tries[1].quality, 42);
  EXPECT_EQ(tries[1].width, 300);
  EXPECT_EQ(tries[2].quality, 28);
  EXPECT_EQ(tries[2].width, 225);

  tries.clear();
  // An empty file, then two that are too large: all three tries are used up, so the error is
  // thrown.
  sizes = {0, 40961, 50000};
  auto error = bridgeErrorOf([&] { encodeThumbnailJpeg(Image::filled(4, 4, 0, 0, 0), encoder); });
  EXPECT_EQ(error.message(), "The window thumbnail exceeded the safe transfer size.");
}

// One editor window with a picture of a single colour, which can still be recognised after JPEG
// compression.
class ThumbnailTest : public BridgeFixture {
 protected:
  ThumbnailTest() {
    addEditor();
    desktop.images[kEditorWindow] = Image::filled(1920, 1000, 200, 30, 40);
  }

  // Takes the sides as Values so that a test can pass one that is no integer.
  Value args(const std::string& id, Value width, Value height) {
    return Value(ValueMap{{"sourceId", Value(id)}, {"maximumPixelWidth", width}, {"maximumPixelHeight", height}});
  }
};

TEST_F(ThumbnailTest, ReturnsAJpegOfTheWindowWithItsGeometryVersion) {
  Value reply = captureWindowThumbnail(core, args("window:7", Value(360), Value(240)));
  EXPECT_EQ(reply.asMap().get("geometryVersion"), Value(static_cast<long long>(version("window:7", kEditorFrame))));
  auto image = decodeJpeg(reply.asMap().get("data").asBytes());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 360);
  // 1000 x 360 / 1920 is 187.5, which rounds up to 188.
  EXPECT_EQ(image->height, 188);
  // Row 94, column 180, at four bytes a pixel. JPEG is lossy, hence the tolerance of 6.
  const std::uint8_t* centre = &image->rgba[(94 * 360 + 180) * 4];
  EXPECT_NEAR(centre[0], 200, 6);
  EXPECT_NEAR(centre[1], 30, 6);
  EXPECT_NEAR(centre[2], 40, 6);
}

TEST_F(ThumbnailTest, AHugeWindowIsNeverHeldWholeForASmallPicture) {
  // 4000 x 2000 pixels behind the 1920 x 1000 frame; the 480 x 250
  // thumbnail needs at most 4 x 480 x 250 of them at once.
  desktop.images[kEditorWindow] = Image::filled(4000, 2000, 200, 30, 40);
  Value reply = captureWindowThumbnail(core, args("window:7", Value(480), Value(320)));
  EXPECT_EQ(desktop.capturedBands, 400);
  EXPECT_LE(desktop.largestCapturedBand, 4 * 480 * 250);
  auto image = decodeJpeg(reply.asMap().get("data").asBytes());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 480);
  // The picture is 2:1 but the frame is not, so it fills 480 x 240 of the 480 x 250 worked out
  // from the frame.
  EXPECT_EQ(image->height, 240);
  EXPECT_NEAR(image->rgba[(120 * 480 + 240) * 4], 200, 6);
}

TEST_F(ThumbnailTest, RefusesUnboundedBoxesOtherSourcesAndOwnWindows) {
  const char* text = "A window source and bounded thumbnail dimensions are required";
  // One past either maximum, then a zero and a negative width.
  for (auto [w, h] : {std::pair{481, 320}, {480, 321}, {0, 10}, {-1, 10}}) {
    EXPECT_EQ(bridgeErrorOf([&] { captureWindowThumbnail(core, args("window:7", Value(w), Value(h))); }).message(),
              text);
  }
  EXPECT_EQ(bridgeErrorOf([&] { captureWindowThumbnail(core, args("display:1", Value(10), Value(10))); }).message(),
            text);
  EXPECT_EQ(bridgeErrorOf([&] { captureWindowThumbnail(core, args("window:7", Value("a"), Value(10))); }).message(),
            text);
  // The largest allowed box passes; an exception here would fail the test.
  captureWindowThumbnail(core, args("window:7", Value(480), Value(320)));
  // A window of the host's own process, with a picture and a valid box, so that its owner is what
  // gets it refused.
  desktop.addApplication(kOwnPid, "orvane.desktop", "Orvane");
  desktop.addWindow(50, kOwnPid, "Own", Rect{0, 0, 400, 400});
  desktop.images[50] = Image::filled(400, 400, 0, 0, 0);
  EXPECT_EQ(bridgeErrorOf([&] { captureWindowThumbnail(core, args("window:50", Value(10), Value(10))); }).kind(),
            BridgeError::Kind::sourceUnavailable);
}

// One temporary directory serves as application folder and icon data folder; the process id in its
// name keeps parallel runs apart.
class AppIconsTest : public BridgeFixture {
 protected:
  AppIconsTest()
      : root(std::filesystem::temp_directory_path() / ("orvane-icons-" + std::to_string(::getpid()))),
        catalog({root / "applications"}, std::nullopt, [this] { return now; }),
        icons(catalog, {root}) {
    std::filesystem::create_directories(root / "applications");
    std::filesystem::create_directories(root / "icons/hicolor/48x48/apps");
    std::ofstream(root / "applications/themed.desktop") << "[Desktop Entry]\nType=Application\nName=Themed\n"
                                                             "Exec=/bin/true\nIcon=themed-icon\n";
    Bytes png = encodePng(Image::filled(48, 48, 0, 0, 255));
    std::ofstream(root / "icons/hicolor/48x48/apps/themed-icon.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // Hands out a list once the entry exists, which makes themed.desktop openable; an entry
    // written later is not in it.
    catalog.applications({});
  }
  ~AppIconsTest() override { std::filesystem::remove_all(root); }

  Value ask(ValueList ids) { return icons.appIcons(core, Value(ValueMap{{"bundleIds", Value(std::move(ids))}})); }

  // The openable identifiers: those the catalog hands out for opening.
  std::vector<std::string> openable(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    for (const auto& id : ids) {
      // The catalog throws for an identifier that may not be opened, so those that get through are
      // collected.
      try {
        catalog.application(id);
        out.push_back(id);
      } catch (const ApplicationCatalogError&) {
      }
    }
    return out;
  }

  // Members are initialised in this order: root and now come before the catalog that uses them,
  // and icons, which holds a reference to catalog, comes last and is destroyed first.
  std::filesystem::path root;
  std::chrono::system_clock::time_point now{std::chrono::hours(500000)};
  ApplicationCatalog catalog;
  AppIcons icons;
};

TEST_F(AppIconsTest, DrawsThemeAndWindowIconsAs64PixelPngs) {
  // This identifier has no desktop entry here, so its icon comes from the window. The leading
  // space must survive into the reply's key.
  desktop.addApplication(kEditorPid, " org.example.Editor.desktop", "Editor");
  desktop.icons[kEditorPid] = Image::filled(16, 16, 255, 0, 0);
  Value reply = ask({Value("themed.desktop"), Value(" org.example.Editor.desktop"), Value("themed.desktop"),
                     Value("missing.desktop")});
  const ValueMap& map = reply.asMap();
  // Four were asked for: one is a repeat and one has no icon.
  ASSERT_EQ(map.size(), 2u);
  const Image themed = decodePng(map.get("themed.desktop").asBytes());
  EXPECT_EQ(themed.width, 64);
  // The blue byte of the first pixel, as in the 48-pixel source that was enlarged.
  EXPECT_EQ(themed.rgba[2], 255);
  EXPECT_TRUE(map.contains(" org.example.Editor.desktop"));
}

TEST_F(AppIconsTest, UnlistedAndUnknownIdentifiersLeaveTheOpenableSetAlone) {
  // Installed after the list was sent, and found by the next scan: its icon
  // may be drawn, but only a new list makes it openable.
  std::ofstream(root / "applications/unlisted.desktop") << "[Desktop Entry]\nType=Application\nName=Unlisted\n"
                                                            "Exec=/bin/true\nIcon=themed-icon\n";
  // The catalog reads its time from this member, so a minute passes without waiting.
  now += std::chrono::minutes(1);
  catalog.installedSnapshot();
  const std::vector<std::string> ids = {"themed.desktop", "unlisted.desktop", "missing.desktop"};
  Value reply = ask({Value("unlisted.desktop"), Value("missing.desktop")});
  EXPECT_TRUE(reply.asMap().contains("unlisted.desktop"));
  EXPECT_FALSE(reply.asMap().contains("missing.desktop"));
  EXPECT_EQ(openable(ids), std::vector<std::string>{"themed.desktop"});
}

TEST_F(AppIconsTest, ValidatesTheIdentifierList) {
  // One more than allowed; dropping one leaves 32 copies of an unknown identifier, which is valid
  // and gives an empty reply.
  ValueList many(33, Value("a"));
  EXPECT_EQ(bridgeErrorOf([&] { ask(many); }).message(), "bundleIds must contain at most 32 values");
  many.pop_back();
  EXPECT_TRUE(ask(many).asMap().empty());
  EXPECT_EQ(bridgeErrorOf([&] { ask({Value("ok"), Value("  ")}); }).message(),
            "Every bundleIds value must be a non-empty string");
  EXPECT_EQ(bridgeErrorOf([&] { ask({Value(1)}); }).message(), "Every bundleIds value must be a non-empty string");
  // Even the empty list, valid otherwise, is refused while this block reason is set.
  core.state.setBlockReason("power-off", true);
  EXPECT_EQ(bridgeErrorOf([&] { ask({}); }).reason(), "power-off");
}

}  // namespace
}  // namespace orvane::native
