// A test whose program points the process-wide diagnostic log at a temporary
// data folder before anything touches it, and reads back the stage records
// of the control-server requests that the test stored. The log takes its
// folder once per run, so every test of the program shares one folder, and
// each reads only what was stored after it began.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/async/fake/fake_loop.h"
#include "session/diagnostics/app_diagnostic_log.h"
#include "session/diagnostics/testing/stored_diagnostics.h"

namespace orvane::session::testing {

class StageRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named before the log first looks for its folder.
    folder = dataHome() / "Orvane" / "diagnostics";
    settleWithFileWorker(loop, AppDiagnosticLog::instance().init());
    ASSERT_FALSE(AppDiagnosticLog::instance().isDisabled());
    storedBefore = allStoredStages().size();
  }

  // Each as "stage outcome", with the status code where there is one.
  std::vector<std::string> storedStages() {
    auto stages = allStoredStages();
    stages.erase(stages.begin(), stages.begin() + static_cast<std::ptrdiff_t>(storedBefore));
    return stages;
  }

  FakeLoop loop;

 private:
  // The program's data folder, made and named in the environment on first
  // use and removed when the program ends.
  struct DataHome {
    DataHome() {
      char pattern[] = "/tmp/orvane-stage-records-XXXXXX";
      path = ::mkdtemp(pattern);
      ::setenv("XDG_DATA_HOME", path.c_str(), 1);
    }
    ~DataHome() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
  };

  static const std::filesystem::path& dataHome() {
    static const DataHome home;
    return home.path;
  }

  std::vector<std::string> allStoredStages() {
    settleWithFileWorker(loop, AppDiagnosticLog::instance().flush());
    return storedRequestStages(folder);
  }

  std::filesystem::path folder;
  std::size_t storedBefore = 0;
};

}  // namespace orvane::session::testing
