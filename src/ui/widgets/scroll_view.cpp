/*
 * Keeps the scroll offset in the state and hands it to a ScrollViewport, whose scrollBy calls back
 * into the state to move it. Layout then shifts the content up by that offset.
 */
#include "ui/widgets/scroll_view.h"

#include <algorithm>

#include "ui/element.h"

namespace orvane::ui {
namespace {

class ScrollViewState final : public State<ScrollView> {
 public:
  WidgetPtr build(BuildContext&) override {
    return make<ScrollViewport>(offset_, [this](double delta) { scrollBy(delta); }, widget().child());
  }

 private:
  // Keeps the offset between 0 and the overhang: content of 500 in a viewport of 300 gives a limit
  // of 200, so 180 plus 50 stops at 200. An unchanged offset causes no rebuild.
  void scrollBy(double delta) {
    if (!mounted()) return;
    const Element& viewport = context().childAt(0);
    double content = viewport.childCount() ? viewport.childAt(0).size().height : 0;
    double limit = std::max(0.0, content - viewport.size().height);
    double next = std::clamp(offset_ + delta, 0.0, limit);
    if (next != offset_) setState([&] { offset_ = next; });
  }
  double offset_ = 0;
};

}  // namespace

std::shared_ptr<StateBase> ScrollView::createState() const { return std::make_shared<ScrollViewState>(); }

Size ScrollViewport::layout(Element& self, const Constraints& constraints) const {
  if (self.childCount() == 0) return constraints.constrain({});
  Element& child = self.childAt(0);
  Size content = self.layoutChild(child, {constraints.minWidth, constraints.maxWidth, 0, kInfinity});
  Size size = constraints.constrain(content);
  // Clamped again, because the content may have shrunk or the viewport grown since the state last
  // set the offset.
  double offset = std::clamp(offset_, 0.0, std::max(0.0, content.height - size.height));
  self.placeChild(child, {0, -offset});
  return size;
}

}  // namespace orvane::ui
