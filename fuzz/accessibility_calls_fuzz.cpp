// What a screen reader asks of the accessible objects: the AT-SPI calls of
// their Accessible, Application, Component, Action and Text interfaces and
// their properties, with indexes, coordinate types and text ranges
// (bus_driver.h). The objects show a fixed tree whose texts hold
// characters of every UTF-8 length, bytes that are not UTF-8, and nothing.
#include <string_view>

#include "bus_driver.h"
#include "native/shell/accessibility/atspi_objects.h"

namespace {

using orvane::fuzz::require;
using orvane::shell::AccessibleNode;
using orvane::shell::AccessibleRole;
using orvane::shell::kWindowNode;

AccessibleNode node(std::uint64_t id, AccessibleRole role, std::uint64_t parent, std::optional<std::string> text,
                    std::string action, std::vector<std::uint64_t> children = {}) {
  AccessibleNode made;
  made.id = id;
  made.role = role;
  made.name = text.value_or("Orvane");
  made.states = orvane::shell::stateBit(orvane::shell::AccessibleState::visible);
  made.extents = {10.0 * static_cast<double>(id), 20, 200, 30.5};
  made.text = std::move(text);
  made.action = std::move(action);
  made.live = id == 1;
  made.parent = parent;
  made.children = std::move(children);
  return made;
}

class FixedTree final : public orvane::shell::AccessibleSource {
 public:
  FixedTree() {
    for (auto made : {node(kWindowNode, AccessibleRole::frame, kWindowNode, std::nullopt, "", {1, 2, 3}),
                      node(1, AccessibleRole::label, kWindowNode, "Z\xc3\xbcrich \xe2\x98\x95 \xf0\x9d\x84\x9e!", ""),
                      node(2, AccessibleRole::passwordText, kWindowNode, "", "focus"),
                      node(3, AccessibleRole::pushButton, kWindowNode, "ab\xff\xc3(\xe2\x82", "click", {4}),
                      node(4, AccessibleRole::image, 3, std::nullopt, "")}) {
      tree_.nodes.emplace(made.id, made);
    }
  }
  const orvane::shell::AccessibleTree& tree() const override { return tree_; }
  orvane::ui::Offset windowOrigin() const override { return {100, 50}; }
  bool perform(std::uint64_t id) override { return tree_.find(id) != nullptr; }

 private:
  orvane::shell::AccessibleTree tree_;
};

struct Exported {
  orvane::fuzz::BusPair bus;
  FixedTree tree;
  std::unique_ptr<orvane::shell::AtspiObjects> objects =
      orvane::shell::AtspiObjects::exportOn(bus.program, tree, "Orvane");

  Exported() { require(objects != nullptr); }
};

Exported& exported() {
  static Exported* made = new Exported;
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Exported& objects = exported();
  const auto call = orvane::fuzz::busCallOf(data, size);
  if (!call) return 0;
  const auto returned = objects.bus.driver->call(*call, [&] { objects.bus.processProgram(); });
  // Any range of a UTF-8 text is UTF-8 that the reply can carry.
  if (returned && call->path == orvane::shell::accessiblePath(1) && call->interface == "org.a11y.atspi.Text" &&
      call->member == "GetText" && call->body.starts_with("ii\n")) {
    require(*returned);
  }
  return 0;
}
