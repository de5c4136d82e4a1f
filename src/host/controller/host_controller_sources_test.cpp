#include <gtest/gtest.h>

#include "host/controller/source_identity.h"
#include "host/controller/testing/hosting_rig.h"

namespace orvane::host {
namespace {

using namespace std::chrono_literals;
using testing::HostingRig;

ValueMap windowRecord(const std::string& id, const std::string& bundleId) {
  return ValueMap{{"id", Value(id)},
                  {"kind", Value("window")},
                  {"name", Value("Notes")},
                  {"bundleId", Value(bundleId)},
                  {"frame", Value(ValueMap{{"left", Value(0)}, {"top", Value(0)}, {"width", Value(800)},
                                           {"height", Value(600)}})},
                  {"geometryVersion", Value(3)},
                  {"scaleFactor", Value(1.0)},
                  {"ownerProcessId", Value(4242)},
                  {"ownerStartedAt", Value(1700000000000)}};
}

HostSource windowSource(std::optional<std::string> bundleId, std::optional<HostSourceIdentity> identity,
                        std::string id = "window:7", std::optional<std::string> appName = std::nullopt) {
  protocol::RemoteSource::Fields fields;
  fields.id = std::move(id);
  fields.name = "Notes";
  fields.bundleId = std::move(bundleId);
  fields.appName = std::move(appName);
  return HostSource{protocol::RemoteSource(fields), std::move(identity)};
}

TEST(SourceIdentity, AWindowIsTheSameOnlyWithItsOwnerAndApplication) {
  const HostSourceIdentity owner{4242, "org.example.notes", 1700000000000};
  const HostSourceIdentity relaunched{4343, "org.example.notes", 1700000009999};
  struct Case {
    HostSource selected;
    HostSource listed;
    bool same;
  };
  const Case cases[] = {
      {windowSource("org.example.notes", owner), windowSource("org.example.notes", owner), true},
      {windowSource("org.example.notes", owner), windowSource("org.example.notes", relaunched), false},
      {windowSource("org.example.notes", owner), windowSource("org.example.other", owner), false},
      {windowSource("org.example.notes", owner), windowSource("org.example.notes", owner, "window:8"), false},
      {windowSource(std::nullopt, std::nullopt, "window:7", "Notes"),
       windowSource(std::nullopt, std::nullopt, "window:7", "Notes"), true},
      {windowSource(std::nullopt, std::nullopt, "window:7", "Notes"),
       windowSource(std::nullopt, std::nullopt, "window:7", "Pages"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasSameSourceIdentity(c.selected, c.listed), c.same);
}

struct SourcesTest : ::testing::Test, HostingRig {};

TEST_F(SourcesTest, IconsAreAskedForTheFirst32BundleIdsOnly) {
  ValueList windows;
  for (int i = 0; i < 40; ++i) {
    windows.emplace_back(windowRecord("window:" + std::to_string(i + 1), "org.example.app" + std::to_string(i)));
  }
  bridge->answer("listSources", Value(windows));
  bridge->answer("listApplications", Value(ValueList{}));
  bridge->answerWith("appIcons", [](const Value& arguments) {
    ValueMap icons;
    for (const auto& id : arguments.asMap().get("bundleIds").asList()) icons.set(id.asString(), Value(Bytes{1}));
    return makeReadyFuture(Value(icons));
  });
  initialize();
  auto refresh = controller->refreshSources();
  pump();
  ASSERT_TRUE(refresh.isDone());
  EXPECT_EQ(bridge->callsOf("appIcons").size(), 1u);
  ASSERT_EQ(state().appIcons.size(), 32u);
  EXPECT_EQ(state().appIcons.front().first, "org.example.app0");
  EXPECT_EQ(state().appIcons.back().first, "org.example.app31");
}

}  // namespace
}  // namespace orvane::host
