// A test that runs Orvane with a phone through one SharingRun, in a private
// network namespace that the test program enters before any thread starts
// (the WebRTC engine gathers on every local address). Skipped where no
// namespace can be made.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "e2e/rig/sharing_run.h"
#include "rtc/testing/private_network.h"

namespace orvane::e2e {

class SharingTest : public ::testing::Test {
 protected:
  // Before any thread starts: a namespace is per thread.
  static void SetUpTestSuite() { *networkProblem() = rtc::testing::enterPrivateNetwork(); }

  void SetUp() override {
    if (!networkProblem()->empty()) GTEST_SKIP() << "no private network namespace: " << *networkProblem();
    run = std::make_unique<SharingRun>();
  }
  void TearDown() override { run.reset(); }

  static std::string* networkProblem() {
    static std::string problem;
    return &problem;
  }

  std::unique_ptr<SharingRun> run;
};

}  // namespace orvane::e2e
