/*
 * Keeps a text field's state and builds its look around one EditableLine. Typed text comes in
 * through edit, passes the filters and goes into the controller, whose listener rebuilds the
 * field. The controller and focus node come from the widget or, if it gives none, from the state's
 * own pair, so they are reached through controller() and focusNode(). The listeners are bound to
 * these objects and must move along when the widget swaps one.
 */
#include "ui/widgets/text_field.h"

#include "ui/element.h"
#include "ui/theme.h"
#include "ui/view_root.h"
#include "ui/widgets/layout.h"

namespace orvane::ui {
namespace {

class TextFieldState final : public State<TextField> {
 public:
  // The own pair must exist first, as listening and attaching fall back to it. The node is
  // attached before it is asked to take focus.
  void initState() override {
    ownController_ = TextEditingController::create();
    ownFocus_ = FocusNode::create();
    listenToController();
    attachFocus();
    if (widget().props().autofocus) focusNode().requestFocus();
  }

  // widget() is already the new one here, so the previous controller and node are reached through
  // old. Each listener is removed before the new one overwrites its id.
  void didUpdateWidget(const TextField& old) override {
    if (old.props().controller != widget().props().controller) {
      controllerOf(old).removeListener(controllerListener_);
      listenToController();
    }
    if (old.props().focusNode != widget().props().focusNode) {
      FocusNode& previous = focusOf(old);
      // Read before detaching, so that a focused field stays focused on its new node.
      bool hadFocus = previous.hasFocus();
      detachFocus(previous);
      attachFocus();
      if (hadFocus) focusNode().requestFocus();
    }
  }

  // The listeners capture this, and a controller or node passed in may outlive the state.
  void dispose() override {
    controller().removeListener(controllerListener_);
    detachFocus(focusNode());
  }

  WidgetPtr build(BuildContext& context) override {
    const ThemeData& theme = Theme::of(context);
    const ColorScheme& cs = theme.colorScheme;
    const TextFieldProps& p = widget().props();
    const bool focused = focusNode().hasFocus();
    const bool hasError = !p.errorText.empty();

    TextStyle style = p.style.value_or(theme.textTheme.bodyLarge);
    if (!style.color) style.color = p.enabled ? cs.onSurface : cs.onSurface.withOpacity(0.38);
    EditableLine::Props line{.text = controller().text(),
                             .hint = p.hint,
                             .style = style,
                             .align = p.align,
                             .enabled = p.enabled,
                             .focused = focused,
                             .obscure = p.obscure};
    // Left empty when disabled, so the line has nothing to edit, submit or take focus with.
    if (p.enabled) {
      line.edit = [this](const std::string& next) { return edit(next); };
      line.submit = [this] { submit(); };
      line.focus = [this] { focusNode().requestFocus(); };
    }

    // An error outranks focus, so a focused field with an error keeps the error colour.
    Color accent = hasError ? cs.error : focused ? cs.primary : cs.onSurfaceVariant;
    std::vector<WidgetPtr> inner;
    if (!p.label.empty()) {
      inner.push_back(text(p.label, {.style = theme.textTheme.bodySmall.withColor(accent), .maxLines = 1}));
    }
    inner.push_back(make<EditableLine>(std::move(line)));
    WidgetPtr body = column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                             .mainAxisSize = MainAxisSize::min,
                             .spacing = 2,
                             .children = std::move(inner)});
    if (p.prefixIcon) {
      body = row({.spacing = 12,
                  .children = {icon(*p.prefixIcon, {.size = 22, .color = accent}), expanded(std::move(body))}});
    }
    BoxDecoration decoration{.radius = theme.inputRadius};
    if (theme.inputFilled) decoration.color = theme.inputFillColor;
    if (theme.inputOutlined) {
      decoration.borderColor = hasError ? cs.error : focused ? cs.primary : cs.outline;
      decoration.borderWidth = focused ? 2 : 1;
    }
    body = container({.padding = EdgeInsets::symmetric(12, 8), .decoration = decoration, .child = std::move(body)});
    // The error line goes below the box, outside its border, and is indented by 12 like the box's
    // content.
    if (!hasError) return body;
    return column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                   .mainAxisSize = MainAxisSize::min,
                   .spacing = 4,
                   .children = {body, padding({12, 0, 12, 0}, text(p.errorText, {.key = p.errorKey,
                                                                              .style = theme.textTheme.bodySmall.withColor(cs.error),
                                                                              .liveRegion = true}))}});
  }

 private:
  TextEditingController& controllerOf(const TextField& field) const {
    return field.props().controller ? *field.props().controller : *ownController_;
  }
  FocusNode& focusOf(const TextField& field) const {
    return field.props().focusNode ? *field.props().focusNode : *ownFocus_;
  }
  TextEditingController& controller() const { return controllerOf(widget()); }
  FocusNode& focusNode() const { return focusOf(widget()); }

  void listenToController() {
    controllerListener_ = controller().addListener([this] { setState(); });
  }

  void attachFocus() {
    focusListener_ = focusNode().addListener([this] { setState(); });
    context().root().focus().attach(focusNode(), context());
  }

  void detachFocus(FocusNode& node) {
    node.removeListener(focusListener_);
    context().root().focus().detach(node);
  }

  // Runs the new text through the filters, each given the text before the edit and the previous
  // filter's result. If "12" becomes "12a" and a filter drops the letter, the result equals the
  // old text: nothing is set, onChanged stays silent and "12" goes back to the line.
  std::string edit(const std::string& next) {
    std::string before = controller().text();
    std::string kept = next;
    for (const auto& filter : widget().props().filters) kept = filter(before, kept);
    if (kept == before) return kept;
    // Set before onChanged, so a callback that reads the controller finds the new text.
    controller().setText(kept);
    if (widget().props().onChanged) widget().props().onChanged(kept);
    return kept;
  }

  void submit() {
    if (widget().props().onSubmitted) widget().props().onSubmitted(controller().text());
  }

  // Created even when the widget brings its own, ready for a later widget that does not.
  std::shared_ptr<TextEditingController> ownController_;
  std::shared_ptr<FocusNode> ownFocus_;
  ListenerId controllerListener_ = 0;
  ListenerId focusListener_ = 0;
};

}  // namespace

std::shared_ptr<StateBase> TextField::createState() const { return std::make_shared<TextFieldState>(); }

// Measures the hint while the text is empty, and takes at least the height of "Ag", so a field
// with neither still keeps one line's height. A bounded width is filled whatever the text's
// length.
Size EditableLine::layout(Element& self, const Constraints& constraints) const {
  Size measured = self.root().textMeasurer().measure(props_.text.empty() ? props_.hint : props_.text, props_.style,
                                                     kInfinity, 1, false);
  double height = std::max(measured.height, self.root().textMeasurer().measure("Ag", props_.style, kInfinity, 1, false).height);
  return constraints.constrain({constraints.hasBoundedWidth() ? constraints.maxWidth : measured.width, height});
}

}  // namespace orvane::ui
