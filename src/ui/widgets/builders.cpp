/*
 * Ties a listener's registration to the state's life: added on init, moved when the widget brings
 * another listenable, removed on dispose. Each notification calls setState, which runs the builder
 * again.
 */
#include "ui/widgets/builders.h"

namespace orvane::ui {
namespace {

class ListenableBuilderState final : public State<ListenableBuilder> {
 public:
  void initState() override { listen(); }
  void didUpdateWidget(const ListenableBuilder& old) override {
    // id_ belongs to the listenable that issued it, so it is removed from the old one before
    // listen() overwrites it.
    if (old.listenable() == widget().listenable()) return;
    old.listenable()->removeListener(id_);
    listen();
  }
  void dispose() override { widget().listenable()->removeListener(id_); }
  WidgetPtr build(BuildContext& context) override { return widget().builderFn()(context); }

 private:
  void listen() {
    id_ = widget().listenable()->addListener([this] { setState(); });
  }
  ListenerId id_ = 0;
};

}  // namespace

std::shared_ptr<StateBase> ListenableBuilder::createState() const { return std::make_shared<ListenableBuilderState>(); }

}  // namespace orvane::ui
