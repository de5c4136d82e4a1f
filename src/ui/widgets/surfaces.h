// Surfaces that group content: cards, chips, dividers and banners.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/color.h"
#include "ui/widget.h"
#include "ui/widgets/icon.h"
#include "ui/widgets/layout.h"

namespace orvane::ui {

struct CardProps {
  Key key{};
  EdgeInsets padding{};
  EdgeInsets margin = EdgeInsets::all(4);
  std::optional<Color> color{};
  WidgetPtr child{};
};

// A flat rounded surface in the theme's card colour and radius.
class Card final : public StatelessWidget {
 public:
  explicit Card(CardProps props) : StatelessWidget(props.key), props_(std::move(props)) {}
  WidgetPtr build(BuildContext& context) const override;

 private:
  CardProps props_;
};

inline WidgetPtr card(CardProps props) { return make<Card>(std::move(props)); }

struct ChipProps {
  Key key{};
  std::string label{};
  std::optional<IconKind> icon{};
};

// A small outlined label ("This device").
class Chip final : public StatelessWidget {
 public:
  explicit Chip(ChipProps props) : StatelessWidget(props.key), props_(std::move(props)) {}
  WidgetPtr build(BuildContext& context) const override;

 private:
  ChipProps props_;
};

inline WidgetPtr chip(ChipProps props) { return make<Chip>(std::move(props)); }

struct DividerProps {
  Key key{};
  // The space it takes; the line is centred in it.
  double extent = 16;
  double thickness = 1;
  Axis axis = Axis::horizontal;
};

class Divider final : public StatelessWidget {
 public:
  explicit Divider(DividerProps props = {}) : StatelessWidget(props.key), props_(props) {}
  WidgetPtr build(BuildContext& context) const override;

 private:
  DividerProps props_;
};

inline WidgetPtr divider(DividerProps props = {}) { return make<Divider>(props); }

struct BannerProps {
  Key key{};
  std::optional<IconKind> icon{};
  std::string text{};
  // Buttons, end-aligned below the text.
  std::vector<WidgetPtr> actions{};
};

// A message across the page with actions (notices, offline, errors).
class Banner final : public StatelessWidget {
 public:
  explicit Banner(BannerProps props) : StatelessWidget(props.key), props_(std::move(props)) {}
  WidgetPtr build(BuildContext& context) const override;

 private:
  BannerProps props_;
};

inline WidgetPtr banner(BannerProps props) { return make<Banner>(std::move(props)); }

}  // namespace orvane::ui
