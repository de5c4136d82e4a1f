/*
 * Tests the exec line parser, the catalog and the opening flow with real desktop files in a
 * temporary directory and a desktop whose applications and windows the tests fill in. Time is a
 * plain variable in both fixtures, so rescans and deadlines are reached without waiting. The
 * opening fixture builds on the catalog one and lists its entry first, because only listed
 * identifiers can be opened.
 */
#include "native/host_bridge/applications/application_catalog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "native/host_bridge/applications/application_opening.h"
#include "native/host_bridge/testing/bridge_test_support.h"

namespace orvane::native {
namespace {

namespace fs = std::filesystem;

TEST(ExecLineTest, SplitsQuotedArgumentsAndExpandsFieldCodes) {
  // Eight words go in and eight arguments come out: %U leaves nothing behind, while %i turns into
  // the two arguments --icon and edit-icon. A code inside a word, as in --name=%c, is replaced in
  // place.
  auto argv = parseExecLine(R"(/usr/bin/edit --name=%c "a b" "q\"t" %U %i %k 100%%)", "Editor",
                            std::string("edit-icon"), "/e.desktop");
  ASSERT_TRUE(argv);
  EXPECT_EQ(*argv, (std::vector<std::string>{"/usr/bin/edit", "--name=Editor", "a b", "q\"t", "--icon", "edit-icon",
                                             "/e.desktop", "100%"}));
}

// One bad piece refuses the whole line, so no shortened command comes back. Besides shell syntax
// this covers the unknown code %z, a lone % at the end, an open quote and an empty line.
TEST(ExecLineTest, RefusesWhatOnlyAShellWouldRead) {
  for (const char* exec : {"edit; rm -rf /", "edit $(id)", "edit `id`", "edit | cat", "edit > /tmp/x",
                           "\"unterminated", "edit %z", "edit %", "edit 'single'", "edit && x", ""}) {
    EXPECT_EQ(parseExecLine(exec, "E", std::nullopt, "/e.desktop"), std::nullopt) << exec;
  }
}

class CatalogTest : public BridgeFixture {
 protected:
  // The catalog gets two roots, user before system, and a clock that reads the member now on each
  // call, so a test moves time by changing that member. The process id in the directory name keeps
  // parallel runs apart.
  CatalogTest()
      : root(fs::temp_directory_path() / ("orvane-catalog-" + std::to_string(::getpid()))),
        now(std::chrono::system_clock::time_point(std::chrono::hours(500000))),
        catalog({root / "user", root / "system"}, std::string("orvane.desktop"), [this] { return now; }) {
    fs::create_directories(root / "user");
    fs::create_directories(root / "system/sub");
  }
  ~CatalogTest() override { fs::remove_all(root); }

  // Writes a complete, launchable entry and puts extra after it, so a test can add one key that
  // should disqualify the entry. The directory must already exist, which is why the constructor
  // makes system/sub.
  fs::path entry(const std::string& dir, const std::string& file, const std::string& name,
                 const std::string& extra = "") {
    fs::path path = root / dir / file;
    std::ofstream(path) << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=/bin/true %U\n" << extra;
    return path;
  }

  // Returns the identifiers in reply order, with a star on running ones. The call also replaces
  // the allowed set, so some tests make it just for that effect.
  std::vector<std::string> listed(const std::vector<RunningApplication>& running = {}) {
    std::vector<std::string> out;
    for (const auto& v : catalog.applications(running)) {
      out.push_back(v.asMap().get("bundleId").asString() + (v.asMap().get("isRunning").asBool() ? "*" : ""));
    }
    return out;
  }

  // Fills in what the catalog asks of a running application: the regular policy, an identifier and
  // an entry path.
  RunningApplication running(std::int32_t pid, const std::string& id, const fs::path& path) {
    RunningApplication app;
    app.processId = pid;
    app.bundleId = id;
    app.name = id;
    app.startedAtMs = 1000 + pid;
    app.activationPolicy = ActivationPolicy::regular;
    app.entryPath = path.string();
    return app;
  }

  fs::path root;
  std::chrono::system_clock::time_point now;
  ApplicationCatalog catalog;
};

TEST_F(CatalogTest, KeepsOnlyLaunchableUserFacingEntries) {
  entry("system", "plain.desktop", "Plain");
  entry("system", "terminal.desktop", "Terminal", "Terminal=true\n");
  entry("system", "hidden.desktop", "Hidden", "NoDisplay=true\n");
  entry("system", "gone.desktop", "Gone", "Hidden=1\n");
  entry("system", "link.desktop", "Link", "Type=Link\n");
  entry("system", "orvane.desktop", "Orvane");
  entry("system", "tryexec.desktop", "Try", "TryExec=/nonexistent/program\n");
  entry("system", "sub/nested.desktop", "Nested");
  std::ofstream(root / "system/noexec.desktop") << "[Desktop Entry]\nType=Application\nName=X\nExec=/nonexistent\n";
  std::ofstream(root / "system/blank.desktop") << "[Desktop Entry]\nType=Application\nName=  \nExec=/bin/true\n";
  // The order follows names, so Nested comes before Plain although its identifier,
  // sub-nested.desktop, would sort after plain.desktop. A blank name does not drop the entry.
  EXPECT_EQ(listed(), (std::vector<std::string>{"blank.desktop", "sub-nested.desktop", "plain.desktop"}));
}

TEST_F(CatalogTest, OrdersRunningFirstThenNaturallyByNameThenIdAndPrefersTheUserEntry) {
  entry("system", "b.desktop", "App 10");
  entry("system", "a.desktop", "App 2");
  entry("system", "c.desktop", "Same");
  entry("system", "d.desktop", "Same");
  entry("user", "d.desktop", "Same (user copy)");
  fs::path running = entry("system", "z.desktop", "Zulu");
  // Zulu leads because it runs, and App 2 precedes App 10 because digits compare as numbers. The
  // user copy has replaced the system d.desktop, so it sorts under its own longer name, after
  // Same.
  EXPECT_EQ(listed({this->running(50, "z.desktop", running)}),
            (std::vector<std::string>{"z.desktop*", "a.desktop", "b.desktop", "c.desktop", "d.desktop"}));
  EXPECT_EQ(catalog.application("d.desktop").name, "Same (user copy)");
}

TEST_F(CatalogTest, CapsTheListAt257) {
  for (int i = 0; i < 300; ++i) entry("system", "app" + std::to_string(i) + ".desktop", "App " + std::to_string(i));
  auto list = listed();
  ASSERT_EQ(list.size(), 257u);
  // Numbers 0 to 256 make 257 entries, so app257 is the first one cut; it is installed but not
  // listed, and the lookup refuses it.
  EXPECT_EQ(list.back(), "app256.desktop");
  EXPECT_THROW(catalog.application("app257.desktop"), ApplicationCatalogError);
}

TEST_F(CatalogTest, LookupsRefuseUnlistedIdentifiersAndForgetThem) {
  entry("system", "a.desktop", "A");
  fs::path b = entry("system", "b.desktop", "B");
  auto kindOf = [&](const std::string& id) {
    try {
      catalog.application(id);
    } catch (const ApplicationCatalogError& e) {
      return e.kind();
    }
    // Stands for "nothing was thrown", as the catalog lookup itself does not throw this kind.
    return ApplicationCatalogError::Kind::windowRestoreFailed;
  };
  EXPECT_EQ(kindOf("a.desktop"), ApplicationCatalogError::Kind::applicationNotFound);  // nothing listed yet
  listed();
  // The length is given because a plain literal would end at the null byte and leave just "a".
  EXPECT_EQ(kindOf(std::string("a\0b", 3)), ApplicationCatalogError::Kind::invalidBundleID);
  EXPECT_EQ(kindOf("  "), ApplicationCatalogError::Kind::invalidBundleID);
  fs::remove(b);
  EXPECT_EQ(kindOf("b.desktop"), ApplicationCatalogError::Kind::applicationNotFound);
  // The file is back, but the failed lookup has already removed b.desktop from the scan result.
  entry("system", "b.desktop", "B");
  EXPECT_EQ(kindOf("a.desktop"), ApplicationCatalogError::Kind::windowRestoreFailed);  // found
  // Forgotten until the next scan, which is 60 seconds away.
  EXPECT_EQ(listed(), (std::vector<std::string>{"a.desktop"}));
  // Exactly 60 seconds is enough, since the scan is skipped only while less than the interval has
  // passed.
  now += std::chrono::seconds(60);
  EXPECT_EQ(listed(), (std::vector<std::string>{"a.desktop", "b.desktop"}));
}

class OpenApplicationTest : public CatalogTest {
 protected:
  // Lists the entry, then replaces time and process start: a sleep just advances the clock, and a
  // spawn adds process 321 with a minimized window, so a successful open has to restore it.
  OpenApplicationTest() {
    path = entry("system", "editor.desktop", "Editor");
    listed();
    env.uptime = [this] { return clock; };
    env.sleep = [this](double s) { clock += s; };
    env.spawn = [this](const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
      spawned.push_back(argv);
      EXPECT_EQ(environment, (std::vector<std::string>{"GIO_LAUNCHED_DESKTOP_FILE=" + path.string()}));
      // A process id with no application behind it plays a program that starts but does not show
      // up.
      if (!startOnSpawn) return std::optional<std::int32_t>(321);
      auto& app = desktop.addApplication(321, "editor.desktop", "Editor", 5000);
      app.entryPath = path.string();
      desktop.addWindow(70, 321, "Untitled", Rect{0, 0, 640, 480}).accessible->minimized = true;
      return std::optional<std::int32_t>(321);
    };
  }

  void open(std::uint64_t generation = 0) {
    openApplication(core, catalog, env, "editor.desktop", generation, clock + kOpenDeadlineSeconds);
  }

  fs::path path;
  OpenEnvironment env;
  double clock = 100;
  bool startOnSpawn = true;
  std::vector<std::vector<std::string>> spawned;
};

TEST_F(OpenApplicationTest, StartsTheListedProgramWithoutAShellAndRestoresItsWindow) {
  open();
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0], (std::vector<std::string>{"/usr/bin/true"}));
  EXPECT_EQ(desktop.minimized(70), false);
  EXPECT_EQ(desktop.focusedWindow(321), 70u);
}

TEST_F(OpenApplicationTest, ActivatesARunningInstanceInsteadOfStartingAnother) {
  auto& app = desktop.addApplication(55, "editor.desktop", "Editor", 9000);
  app.entryPath = path.string();
  desktop.addWindow(71, 55, "Doc", Rect{0, 0, 640, 480});
  open();
  EXPECT_TRUE(spawned.empty());
  EXPECT_EQ(desktop.activations(), 1);
  EXPECT_EQ(desktop.focusedWindow(55), 71u);
}

TEST_F(OpenApplicationTest, FailsOnPermissionBarrierAndDeadline) {
  desktop.screenRecording = false;
  EXPECT_EQ(bridgeErrorOf([&] { open(); }).kind(), BridgeError::Kind::permissionDenied);
  desktop.screenRecording = true;
  // Moves the barrier on, so generation 0 is out of date for the next open.
  core.state.takeHeldInput();
  EXPECT_EQ(bridgeErrorOf([&] { open(0); }).kind(), BridgeError::Kind::inputInterrupted);
  EXPECT_TRUE(spawned.empty());
  startOnSpawn = false;
  try {
    open(core.state.generation());
    FAIL() << "no error";
  } catch (const ApplicationCatalogError& e) {
    EXPECT_EQ(e.kind(), ApplicationCatalogError::Kind::windowRestoreFailed);
  }
  // The clock began at 100 and moves only through sleeps, so the open kept polling for at least
  // ten seconds.
  EXPECT_GE(clock, 110);
}

TEST_F(OpenApplicationTest, AStopAfterTheFirstCheckStartsAndActivatesNothing) {
  // The two rounds cover both gated actions: starting a program, then activating a running one.
  for (bool running : {false, true}) {
    SCOPED_TRACE(running ? "running" : "not running");
    if (running) {
      auto& app = desktop.addApplication(55, "editor.desktop", "Editor", 9000);
      app.entryPath = path.string();
      desktop.addWindow(71, 55, "Doc", Rect{0, 0, 640, 480});
    }
    // The stop comes while the open looks for a running instance.
    desktop.beforeApplicationsRead = [&] { core.state.takeHeldInput(); };
    // Taken before the stop, so it passes the first permission check and is stale by the time the
    // gate is reached. The second round needs a new value because the first one moved the barrier.
    const std::uint64_t received = core.state.generation();
    EXPECT_EQ(bridgeErrorOf([&] { open(received); }).kind(), BridgeError::Kind::inputInterrupted);
    EXPECT_TRUE(spawned.empty());
    EXPECT_EQ(desktop.activations(), 0);
  }
}

TEST_F(OpenApplicationTest, FailsWhenTheWindowDoesNotComeForward) {
  // The window can be restored from its minimized state but not raised, and the open must report
  // that as a failure.
  desktop.unraisable.insert(70);
  try {
    open();
    FAIL() << "no error";
  } catch (const ApplicationCatalogError& e) {
    EXPECT_EQ(e.kind(), ApplicationCatalogError::Kind::windowRestoreFailed);
  }
}

TEST(RestoreChoiceTest, PrefersTheFocusedWindowThenAVisibleOneThenAMinimizedOne) {
  std::vector<RestoreCandidate> windows = {{1, std::nullopt}, {2, true}, {3, false}};
  EXPECT_EQ(chooseRestoreWindow(windows, 2u)->handle, 2u);
  // Window 1 has the focus, but its minimized state is unknown, so the choice falls to the visible
  // window 3.
  EXPECT_EQ(chooseRestoreWindow(windows, 1u)->handle, 3u);
  EXPECT_EQ(chooseRestoreWindow({{1, std::nullopt}, {2, true}}, std::nullopt)->handle, 2u);
  EXPECT_EQ(chooseRestoreWindow({{1, std::nullopt}}, 1u), std::nullopt);
}

}  // namespace
}  // namespace orvane::native
