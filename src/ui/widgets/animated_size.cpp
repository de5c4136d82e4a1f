/*
 * Animates a box towards its child's height. The state builds an AnimatedSizeBox that calls back
 * into it during layout with the child's measured height; the state starts or retargets the
 * animation and returns the height to use now. Animation ticks call setState, which leads to the
 * next layout.
 */
#include "ui/widgets/animated_size.h"

#include <optional>

#include "ui/animation.h"
#include "ui/element.h"
#include "ui/state.h"

namespace orvane::ui {
namespace {

double lerpHeight(const double& a, const double& b, double t) { return a + (b - a) * t; }

class AnimatedSizeState final : public State<AnimatedSize> {
 public:
  void dispose() override { height_.reset(); }
  WidgetPtr build(BuildContext&) override {
    return make<AnimatedSizeBox>([this](double childHeight) { return heightFor(childHeight); }, widget().child());
  }

 private:
  // Called by layout: the first height is taken as it is, later ones are
  // animated to.
  double heightFor(double childHeight) {
    if (!height_) {
      height_.emplace(childHeight, widget().duration(), &lerpHeight, [this] { setState(); });
      return childHeight;
    }
    // The widget may have been replaced with another duration since the last layout, so it is
    // refreshed before retargeting.
    height_->setDuration(widget().duration());
    height_->animateTo(childHeight);
    return height_->value();
  }
  std::optional<AnimatedValue<double>> height_;
};

}  // namespace

std::shared_ptr<StateBase> AnimatedSize::createState() const { return std::make_shared<AnimatedSizeState>(); }

Size AnimatedSizeBox::layout(Element& self, const Constraints& constraints) const {
  if (self.childCount() == 0) return constraints.constrain({});
  Element& child = self.childAt(0);
  // Height is left unbounded so that the child reports its full height, not one cut to the box.
  Size content = self.layoutChild(child, {constraints.minWidth, constraints.maxWidth, 0, kInfinity});
  return constraints.constrain({content.width, heightFor_(content.height)});
}

}  // namespace orvane::ui
