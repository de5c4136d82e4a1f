// Widgets that build their child from a function: inline builders, keyed
// subtrees and listeners of change notifiers.
#pragma once

#include <functional>
#include <memory>

#include "ui/change_notifier.h"
#include "ui/state.h"
#include "ui/widget.h"

namespace orvane::ui {

using WidgetBuilder = std::function<WidgetPtr(BuildContext&)>;

class Builder final : public StatelessWidget {
 public:
  explicit Builder(WidgetBuilder builder, Key key = {}) : StatelessWidget(std::move(key)), builder_(std::move(builder)) {}
  WidgetPtr build(BuildContext& context) const override { return builder_(context); }

 private:
  WidgetBuilder builder_;
};

inline WidgetPtr builder(WidgetBuilder fn, Key key = {}) { return make<Builder>(std::move(fn), std::move(key)); }

// Gives child a key: a different key starts the whole subtree afresh.
inline WidgetPtr keyedSubtree(Key key, WidgetPtr child) {
  return make<Builder>([child = std::move(child)](BuildContext&) { return child; }, std::move(key));
}

// Rebuilds whenever listenable notifies.
class ListenableBuilder final : public StatefulWidget {
 public:
  ListenableBuilder(std::shared_ptr<Listenable> listenable, WidgetBuilder builder, Key key = {})
      : StatefulWidget(std::move(key)), listenable_(std::move(listenable)), builder_(std::move(builder)) {}
  const std::shared_ptr<Listenable>& listenable() const { return listenable_; }
  const WidgetBuilder& builderFn() const { return builder_; }
  std::shared_ptr<StateBase> createState() const override;

 private:
  std::shared_ptr<Listenable> listenable_;
  WidgetBuilder builder_;
};

inline WidgetPtr listenableBuilder(std::shared_ptr<Listenable> listenable, WidgetBuilder fn, Key key = {}) {
  return make<ListenableBuilder>(std::move(listenable), std::move(fn), std::move(key));
}

}  // namespace orvane::ui
