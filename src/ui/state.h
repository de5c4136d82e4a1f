// The mutable half of a StatefulWidget.
//
// Life: initState, didChangeDependencies, build; then on each new
// configuration didUpdateWidget and build; when a scope it reads changes,
// didChangeDependencies and build; finally dispose, after which mounted() is
// false and the state is never built again.
//
// States are owned by shared_ptr: a coroutine member keeps its state alive
// with self() and checks mounted() after every co_await.
#pragma once

#include <functional>
#include <memory>

#include "ui/widget.h"

namespace orvane::ui {

class StateBase : public std::enable_shared_from_this<StateBase> {
 public:
  StateBase() = default;
  StateBase(const StateBase&) = delete;
  StateBase& operator=(const StateBase&) = delete;
  virtual ~StateBase() = default;

  virtual void initState() {}
  virtual void didChangeDependencies() {}
  virtual WidgetPtr build(BuildContext& context) = 0;
  virtual void dispose() {}

  bool mounted() const { return element_ != nullptr; }
  // StateError once disposed.
  BuildContext& context() const;
  // Runs fn and schedules one rebuild of this state for the end of the
  // current loop turn, however often it is called in that turn.
  // StateError once disposed.
  void setState(const std::function<void()>& fn = {});

 protected:
  const Widget& widgetBase() const { return *widget_; }
  virtual void didUpdateWidgetBase(const Widget& oldWidget) = 0;

 private:
  friend class Element;
  Element* element_ = nullptr;
  WidgetPtr widget_;
};

template <typename W>
class State : public StateBase {
 public:
  const W& widget() const { return static_cast<const W&>(widgetBase()); }
  virtual void didUpdateWidget(const W& oldWidget) { (void)oldWidget; }

 protected:
  // This state as the shared_ptr that owns it (for coroutines).
  template <typename S>
  std::shared_ptr<S> self(S* thisState) {
    (void)thisState;
    return std::static_pointer_cast<S>(shared_from_this());
  }

 private:
  void didUpdateWidgetBase(const Widget& oldWidget) final { didUpdateWidget(static_cast<const W&>(oldWidget)); }
};

}  // namespace orvane::ui
