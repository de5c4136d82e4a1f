// The page layout: an optional top bar above the body, on the page colour.
#pragma once

#include <string>
#include <vector>

#include "ui/widget.h"

namespace orvane::ui {

struct AppBarProps {
  Key key{};
  std::string title{};
  // Placed after the title, in this order.
  std::vector<WidgetPtr> actions{};
};

class AppBar final : public StatelessWidget {
 public:
  // The base reads the key before props is moved from, since bases are initialised before members.
  explicit AppBar(AppBarProps props) : StatelessWidget(props.key), props_(std::move(props)) {}
  WidgetPtr build(BuildContext& context) const override;

 private:
  AppBarProps props_;
};

inline WidgetPtr appBar(AppBarProps props) { return make<AppBar>(std::move(props)); }

struct ScaffoldProps {
  Key key{};
  // Null leaves the page without a bar.
  WidgetPtr appBar{};
  // Expands over the height the bar leaves; null leaves that space to the page colour.
  WidgetPtr body{};
};

class Scaffold final : public StatelessWidget {
 public:
  explicit Scaffold(ScaffoldProps props) : StatelessWidget(props.key), props_(std::move(props)) {}
  WidgetPtr build(BuildContext& context) const override;

 private:
  ScaffoldProps props_;
};

inline WidgetPtr scaffold(ScaffoldProps props) { return make<Scaffold>(std::move(props)); }

}  // namespace orvane::ui
