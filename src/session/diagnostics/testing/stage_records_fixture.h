// A test whose program points the process-wide diagnostic log at a temporary
// data folder before anything touches it, and reads back the stage records
// of the control-server requests it stored.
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
    char pattern[] = "/tmp/orvane-stage-records-XXXXXX";
    dataHome = ::mkdtemp(pattern);
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    settleWithFileWorker(loop, AppDiagnosticLog::instance().init());
    ASSERT_FALSE(AppDiagnosticLog::instance().isDisabled());
  }

  void TearDown() override { std::filesystem::remove_all(dataHome); }

  // Each as "stage outcome", with the status code where there is one.
  std::vector<std::string> storedStages() {
    settleWithFileWorker(loop, AppDiagnosticLog::instance().flush());
    return storedRequestStages(dataHome / "Orvane" / "diagnostics");
  }

  FakeLoop loop;
  std::filesystem::path dataHome;
};

}  // namespace orvane::session::testing
