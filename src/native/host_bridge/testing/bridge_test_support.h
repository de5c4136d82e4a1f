// A fake desktop with one editor application and the bridge rules over it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "native/host_bridge/bridge/bridge_core.h"
#include "native/host_bridge/bridge/bridge_error.h"
#include "native/host_bridge/fake/fake_desktop.h"

namespace orvane::native {

inline constexpr std::int32_t kEditorPid = 100;
inline constexpr std::int32_t kOwnPid = 999;
inline constexpr std::uint32_t kEditorWindow = 7;
inline const Rect kEditorFrame{100, 50, 1920, 1000};

class BridgeFixture : public ::testing::Test {
 protected:
  BridgeFixture();

  // The editor's window 7, focused, on screen, with its accessibility window.
  void addEditor();
  std::int64_t version(const std::string& id, const Rect& frame) const;
  Value control(const std::string& sourceId, const std::string& type, ValueMap payload,
                std::optional<std::int64_t> geometryVersion = std::nullopt);

  FakeDesktop desktop;
  BridgeCore core;
};

// Runs fn and returns the BridgeError it throws (fails the test otherwise).
template <typename Fn>
BridgeError bridgeErrorOf(Fn&& fn) {
  try {
    fn();
  } catch (const BridgeError& e) {
    return e;
  }
  ADD_FAILURE() << "no BridgeError thrown";
  return BridgeError::sourceUnavailable();
}

}  // namespace orvane::native
