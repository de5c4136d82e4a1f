/*
 * Builds the state that bridge tests start from and the control messages they send. The
 * constructor sets up one display, addEditor puts a focused window on the fake desktop, and
 * control wraps a payload in the message envelope, asking the core for the geometry version when
 * the test gives none.
 */
#include "native/host_bridge/testing/bridge_test_support.h"

#include "native/host_bridge/sources/source_identity.h"

namespace orvane::native {

BridgeFixture::BridgeFixture() : core(desktop, BridgeOptions{42, false, "salt", kOwnPid, {}}) {
  desktop.displayList.push_back(DesktopDisplay{1, std::string("Built-in"), Rect{0, 0, 2560, 1440}, 2.0, true});
}

void BridgeFixture::addEditor() {
  desktop.addApplication(kEditorPid, "org.example.Editor.desktop", "Editor");
  desktop.addWindow(kEditorWindow, kEditorPid, "Notes", kEditorFrame);
  desktop.focus(kEditorWindow);
}

std::int64_t BridgeFixture::version(const std::string& id, const Rect& frame) const {
  return *core.geometry.of(id, frame);
}

Value BridgeFixture::control(const std::string& sourceId, const std::string& type, ValueMap payload,
                             std::optional<std::int64_t> geometryVersion) {
  Rect frame = kEditorFrame;
  // An id without this prefix is taken to have the editor's frame; one with it gets the first
  // display's frame, whatever follows the prefix.
  if (sourceId.rfind("display:", 0) == 0) frame = desktop.displayList.front().frame;
  std::int64_t v = geometryVersion ? *geometryVersion : version(sourceId, frame);
  return Value(ValueMap{{"sourceId", Value(sourceId)},
                        {"message", Value(ValueMap{{"sequence", Value(1)},
                                                   {"geometryVersion", Value(static_cast<long long>(v))},
                                                   {"type", Value(type)},
                                                   {"payload", Value(std::move(payload))}})}});
}

}  // namespace orvane::native
