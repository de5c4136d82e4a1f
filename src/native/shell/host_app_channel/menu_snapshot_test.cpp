/*
 * Checks the reading of menu snapshots with a table: each row holds four input values and the menu
 * expected from them, and one loop builds the snapshot, reads it and compares the fields. Two
 * shorter tests cover the inputs that give no menu and the defaults that hold before any snapshot
 * is read.
 */
#include "native/shell/host_app_channel/menu_snapshot.h"

#include <gtest/gtest.h>

namespace orvane::shell {
namespace {

struct Row {
  // The inputs are of type Value, not strings and booleans, so that a row can also hold a wrong
  // type, such as 7 for a source or "yes" for canStart.
  Value phase;
  Value source;
  Value peer;
  Value canStart;
  // Expected:
  std::string statusTitle;
  std::string sourceTitle;  // empty: hidden
  bool startVisible;
  bool startEnabled;
  std::string stopTitle;
  bool stopEnabled;
  bool iconFilled;
  std::string description;
};

Value snapshot(const Row& row) {
  ValueMap map{{"phase", row.phase}};
  // A null input leaves its key out, so none in a row means an absent key, not a key holding null.
  // The phase is set in any case.
  if (!row.source.isNull()) map.set("sourceName", row.source);
  if (!row.peer.isNull()) map.set("peerName", row.peer);
  if (!row.canStart.isNull()) map.set("canStartRemoteAccess", row.canStart);
  return Value(map);
}

TEST(MenuSnapshot, PhaseSourcePeerAndCanStartGiveTheMenu) {
  const Value none;
  // The four idle rows differ only in canStart, and just the boolean true enables start. Later
  // rows cover trimming ("  Terminal \n" gives "Sharing: Terminal"), blank or non-string names,
  // and the unknown phase "paused", which has the idle texts but an enabled stop and a filled
  // icon.
  std::vector<Row> rows{
      {"idle", none, none, true, "Not sharing", "", true, true, "Stop Sharing", false, false, "Orvane is not sharing"},
      {"idle", none, none, false, "Not sharing", "", true, false, "Stop Sharing", false, false,
       "Orvane is not sharing"},
      {"idle", none, none, none, "Not sharing", "", true, false, "Stop Sharing", false, false, "Orvane is not sharing"},
      {"idle", none, none, "yes", "Not sharing", "", true, false, "Stop Sharing", false, false,
       "Orvane is not sharing"},
      {"waiting", none, none, none, "Waiting for iPhone", "", false, false, "Stop Remote Access", true, true,
       "Orvane is ready for a remote connection"},
      {"waiting", "  Terminal \n", " Ana's phone ", true, "Waiting for Ana's phone", "Sharing: Terminal", false, false,
       "Stop Sharing", true, true, "Orvane is ready for a remote connection"},
      {"preview", "Display 1", none, none, "Previewing locally", "Sharing: Display 1", false, false, "Stop Sharing",
       true, true, "Orvane is previewing a selected source"},
      {"viewing", "Editor", "  \t ", none, "Viewing only \u2014 iPhone", "Sharing: Editor", false, false,
       "Stop Sharing", true, true, "Orvane is sharing a selected source"},
      {"connected", "   ", "Pixel", true, "Connected to Pixel", "", false, false, "Stop Sharing", true, true,
       "Orvane is sharing a selected source"},
      {"connected", 7, 8, true, "Connected to iPhone", "", false, false, "Stop Sharing", true, true,
       "Orvane is sharing a selected source"},
      {"paused", none, none, true, "Not sharing", "", false, false, "Stop Sharing", true, true,
       "Orvane is not sharing"},
  };
  for (const auto& row : rows) {
    // Names the row in a failure message. The phase is read as a string, which it is in each row;
    // the other inputs can be null or of another type, so they are described instead.
    std::string what = row.phase.asString() + " / " + row.source.describe() + " / " + row.peer.describe() + " / " +
                       row.canStart.describe();
    auto menu = readMenuSnapshot(snapshot(row));
    // Stops here when there is no menu, since the checks below dereference it.
    ASSERT_TRUE(menu) << what;
    EXPECT_EQ(menu->statusTitle, row.statusTitle) << what;
    EXPECT_EQ(menu->sourceTitle, row.sourceTitle) << what;
    // Visibility has no column of its own: the source line shows exactly when its title is not
    // empty.
    EXPECT_EQ(menu->sourceVisible, !row.sourceTitle.empty()) << what;
    EXPECT_EQ(menu->startVisible, row.startVisible) << what;
    EXPECT_EQ(menu->startEnabled, row.startEnabled) << what;
    EXPECT_EQ(menu->stopTitle, row.stopTitle) << what;
    EXPECT_EQ(menu->stopEnabled, row.stopEnabled) << what;
    EXPECT_EQ(menu->iconFilled, row.iconFilled) << what;
    EXPECT_EQ(menu->iconDescription, row.description) << what;
  }
}

TEST(MenuSnapshot, InvalidSnapshots) {
  // A bare "idle" is not enough without a map around it, and a phase that is present but null is
  // refused like a missing one.
  for (const Value& invalid : {Value(), Value("idle"), Value(ValueMap{}), Value(ValueMap{{"phase", Value(1)}}),
                               Value(ValueMap{{"phase", Value()}})}) {
    EXPECT_FALSE(readMenuSnapshot(invalid)) << invalid.describe();
  }
}

TEST(MenuSnapshot, TheStateBeforeAnySnapshot) {
  // These defaults agree with the table's idle row that has no canStart, so a first idle snapshot
  // of that kind changes nothing in the menu.
  MenuState initial;
  EXPECT_EQ(initial.statusTitle, "Not sharing");
  EXPECT_FALSE(initial.sourceVisible);
  EXPECT_TRUE(initial.startVisible);
  EXPECT_FALSE(initial.startEnabled);
  EXPECT_FALSE(initial.stopEnabled);
  EXPECT_FALSE(initial.iconFilled);
}

}  // namespace
}  // namespace orvane::shell
