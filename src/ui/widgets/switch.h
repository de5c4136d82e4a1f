// On/off switches, alone or as a list tile with a title and subtitle.
#pragma once

#include <functional>
#include <string>

#include "ui/widget.h"

namespace orvane::ui {

struct SwitchProps {
  Key key{};
  bool value = false;
  // Absent: disabled. Called with the new value.
  std::function<void(bool)> onChanged{};
  std::string semanticLabel{};
};

class Switch final : public RenderWidget {
 public:
  explicit Switch(SwitchProps props) : RenderWidget(props.key), props_(std::move(props)) {}
  const SwitchProps& props() const { return props_; }
  bool value() const { return props_.value; }
  bool enabled() const { return static_cast<bool>(props_.onChanged); }
  const std::string* semanticLabel() const override {
    return props_.semanticLabel.empty() ? nullptr : &props_.semanticLabel;
  }
  Size layout(Element&, const Constraints& constraints) const override { return constraints.constrain({52, 32}); }

 private:
  SwitchProps props_;
};

inline WidgetPtr switchWidget(SwitchProps props) { return make<Switch>(std::move(props)); }

struct SwitchListTileProps {
  Key key{};
  std::string title{};
  // Empty: none.
  std::string subtitle{};
  bool value = false;
  std::function<void(bool)> onChanged{};
};

// A row with a title, an optional subtitle and a switch; tapping anywhere
// on it toggles the switch.
class SwitchListTile final : public StatelessWidget {
 public:
  explicit SwitchListTile(SwitchListTileProps props) : StatelessWidget(props.key), props_(std::move(props)) {}
  const SwitchListTileProps& props() const { return props_; }
  WidgetPtr build(BuildContext& context) const override;

 private:
  SwitchListTileProps props_;
};

inline WidgetPtr switchListTile(SwitchListTileProps props) { return make<SwitchListTile>(std::move(props)); }

}  // namespace orvane::ui
