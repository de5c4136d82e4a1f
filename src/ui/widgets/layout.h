// Widgets that only size and place their children.
#pragma once

#include <optional>
#include <vector>

#include "ui/color.h"
#include "ui/widget.h"

namespace orvane::ui {

// Fixed width and/or height; without a child it is empty space.
class SizedBox final : public RenderWidget {
 public:
  SizedBox(std::optional<double> width, std::optional<double> height, WidgetPtr child = nullptr, Key key = {})
      : RenderWidget(std::move(key)), width_(width), height_(height), child_(std::move(child)) {}
  std::vector<WidgetPtr> children() const override { return {child_}; }
  Size layout(Element& self, const Constraints& constraints) const override;

 private:
  std::optional<double> width_, height_;
  WidgetPtr child_;
};

inline WidgetPtr sizedBox(std::optional<double> width, std::optional<double> height, WidgetPtr child = nullptr) {
  return make<SizedBox>(width, height, std::move(child));
}
inline WidgetPtr gap(double extent) { return make<SizedBox>(extent, extent); }
// Nothing, zero sized.
inline WidgetPtr empty() { return make<SizedBox>(0.0, 0.0); }

// Adds limits to those of the parent (for example a maximum width).
class ConstrainedBox final : public RenderWidget {
 public:
  ConstrainedBox(Constraints limits, WidgetPtr child, Key key = {})
      : RenderWidget(std::move(key)), limits_(limits), child_(std::move(child)) {}
  std::vector<WidgetPtr> children() const override { return {child_}; }
  Size layout(Element& self, const Constraints& constraints) const override;

 private:
  Constraints limits_;
  WidgetPtr child_;
};

inline WidgetPtr maxWidth(double width, WidgetPtr child) {
  return make<ConstrainedBox>(Constraints{0, width, 0, kInfinity}, std::move(child));
}

class Padding final : public RenderWidget {
 public:
  Padding(EdgeInsets insets, WidgetPtr child, Key key = {})
      : RenderWidget(std::move(key)), insets_(insets), child_(std::move(child)) {}
  std::vector<WidgetPtr> children() const override { return {child_}; }
  Size layout(Element& self, const Constraints& constraints) const override;

 private:
  EdgeInsets insets_;
  WidgetPtr child_;
};

inline WidgetPtr padding(EdgeInsets insets, WidgetPtr child) { return make<Padding>(insets, std::move(child)); }

// x and y from -1 (start) to 1 (end).
struct Alignment {
  double x = 0;
  double y = 0;
  static Alignment center() { return {0, 0}; }
  static Alignment topCenter() { return {0, -1}; }
  static Alignment topLeft() { return {-1, -1}; }
  static Alignment centerLeft() { return {-1, 0}; }
  static Alignment centerRight() { return {1, 0}; }
  static Alignment bottomCenter() { return {0, 1}; }
};

// Fills the space it is given (where bounded) and places its child in it.
class Align final : public RenderWidget {
 public:
  Align(Alignment alignment, WidgetPtr child, Key key = {})
      : RenderWidget(std::move(key)), alignment_(alignment), child_(std::move(child)) {}
  std::vector<WidgetPtr> children() const override { return {child_}; }
  Size layout(Element& self, const Constraints& constraints) const override;

 private:
  Alignment alignment_;
  WidgetPtr child_;
};

inline WidgetPtr align(Alignment alignment, WidgetPtr child) { return make<Align>(alignment, std::move(child)); }
inline WidgetPtr center(WidgetPtr child) { return make<Align>(Alignment::center(), std::move(child)); }

enum class Axis { horizontal, vertical };
enum class MainAxisAlignment { start, center, end, spaceBetween, spaceAround, spaceEvenly };
enum class CrossAxisAlignment { start, center, end, stretch };
enum class MainAxisSize { min, max };

struct FlexProps {
  Key key{};
  MainAxisAlignment mainAxisAlignment = MainAxisAlignment::start;
  CrossAxisAlignment crossAxisAlignment = CrossAxisAlignment::center;
  MainAxisSize mainAxisSize = MainAxisSize::max;
  // Space between consecutive children.
  double spacing = 0;
  // nullptr entries are skipped, for conditional children.
  std::vector<WidgetPtr> children{};
};

// A row or column; Expanded children share the space the others leave.
class Flex final : public RenderWidget {
 public:
  Flex(Axis axis, FlexProps props) : RenderWidget(props.key), axis_(axis), props_(std::move(props)) {}
  Axis axis() const { return axis_; }
  std::vector<WidgetPtr> children() const override { return props_.children; }
  Size layout(Element& self, const Constraints& constraints) const override;

 private:
  Axis axis_;
  FlexProps props_;
};

inline WidgetPtr row(FlexProps props) { return make<Flex>(Axis::horizontal, std::move(props)); }
inline WidgetPtr column(FlexProps props) { return make<Flex>(Axis::vertical, std::move(props)); }

// In a row or column: takes a share (flex) of the space left over; a loose
// one (flexible) may stay smaller than its share.
class Expanded final : public RenderWidget {
 public:
  Expanded(WidgetPtr child, int flex = 1, bool tight = true, Key key = {})
      : RenderWidget(std::move(key)), child_(std::move(child)), flex_(flex), tight_(tight) {}
  int flex() const { return flex_; }
  bool tight() const { return tight_; }
  std::vector<WidgetPtr> children() const override { return {child_}; }
  Size layout(Element& self, const Constraints& constraints) const override;

 private:
  WidgetPtr child_;
  int flex_;
  bool tight_;
};

inline WidgetPtr expanded(WidgetPtr child, int flex = 1) { return make<Expanded>(std::move(child), flex); }
inline WidgetPtr flexible(WidgetPtr child, int flex = 1) { return make<Expanded>(std::move(child), flex, false); }
inline WidgetPtr spacer() { return make<Expanded>(make<SizedBox>(0.0, 0.0)); }

struct BoxDecoration {
  std::optional<Color> color{};
  std::optional<Color> borderColor{};
  double borderWidth = 1;
  double radius = 0;
  // Height above the surface below, shown as a soft shadow (0: flat).
  double elevation = 0;
};

struct ContainerProps {
  Key key{};
  EdgeInsets padding{};
  BoxDecoration decoration{};
  std::optional<double> width{};
  std::optional<double> height{};
  WidgetPtr child{};
};

// A box painted with a colour and/or border, with rounded corners.
class Container final : public RenderWidget {
 public:
  explicit Container(ContainerProps props) : RenderWidget(props.key), props_(std::move(props)) {}
  const ContainerProps& props() const { return props_; }
  std::vector<WidgetPtr> children() const override { return {props_.child}; }
  Size layout(Element& self, const Constraints& constraints) const override;

 private:
  ContainerProps props_;
};

inline WidgetPtr container(ContainerProps props) { return make<Container>(std::move(props)); }

}  // namespace orvane::ui
