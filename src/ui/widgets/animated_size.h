// A box that follows its child's height over a duration instead of jumping
// to it; the child is drawn clipped to the box meanwhile.
#pragma once

#include <functional>

#include "core/async/loop.h"
#include "ui/widget.h"

namespace orvane::ui {

class AnimatedSize final : public StatefulWidget {
 public:
  AnimatedSize(Duration duration, WidgetPtr child, Key key = {})
      : StatefulWidget(std::move(key)), duration_(duration), child_(std::move(child)) {}
  Duration duration() const { return duration_; }
  const WidgetPtr& child() const { return child_; }
  std::shared_ptr<StateBase> createState() const override;

 private:
  Duration duration_;
  WidgetPtr child_;
};

inline WidgetPtr animatedSize(Duration duration, WidgetPtr child) {
  return make<AnimatedSize>(duration, std::move(child));
}

// What AnimatedSize builds: lays its child out unbounded below and takes the
// height that heightFor gives for the child's.
class AnimatedSizeBox final : public RenderWidget {
 public:
  AnimatedSizeBox(std::function<double(double)> heightFor, WidgetPtr child)
      : heightFor_(std::move(heightFor)), child_(std::move(child)) {}
  std::vector<WidgetPtr> children() const override { return {child_}; }
  Size layout(Element& self, const Constraints& constraints) const override;

 private:
  std::function<double(double)> heightFor_;
  WidgetPtr child_;
};

}  // namespace orvane::ui
