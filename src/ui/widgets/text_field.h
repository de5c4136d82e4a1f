// Single-line text entry with a label, hint, error line, input filters and
// focus.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/focus.h"
#include "ui/state.h"
#include "ui/text_editing.h"
#include "ui/widget.h"
#include "ui/widgets/icon.h"
#include "ui/widgets/text.h"

namespace orvane::ui {

struct TextFieldProps {
  Key key{};
  // Absent: the field keeps its own.
  std::shared_ptr<TextEditingController> controller{};
  std::shared_ptr<FocusNode> focusNode{};
  std::string label{};
  std::string hint{};
  // Empty: no error line.
  std::string errorText{};
  Key errorKey{};
  std::optional<IconKind> prefixIcon{};
  // Applied in order to every edit.
  std::vector<TextInputFilter> filters{};
  std::function<void(const std::string&)> onChanged{};
  std::function<void(const std::string&)> onSubmitted{};
  bool enabled = true;
  bool autofocus = false;
  bool obscure = false;
  TextAlign align = TextAlign::start;
  std::optional<TextStyle> style{};
};

class TextField final : public StatefulWidget {
 public:
  explicit TextField(TextFieldProps props) : StatefulWidget(props.key), props_(std::move(props)) {}
  const TextFieldProps& props() const { return props_; }
  std::shared_ptr<StateBase> createState() const override;

 private:
  TextFieldProps props_;
};

inline WidgetPtr textField(TextFieldProps props) { return make<TextField>(std::move(props)); }

// The editable line inside a TextField: what the renderer draws and edits,
// and what the tester types into.
class EditableLine final : public RenderWidget {
 public:
  struct Props {
    std::string text{};
    std::string hint{};
    TextStyle style{};
    TextAlign align = TextAlign::start;
    bool enabled = true;
    bool focused = false;
    bool obscure = false;
    // Replaces the whole text through the field's filters; returns the
    // text kept.
    std::function<std::string(const std::string&)> edit{};
    std::function<void()> submit{};
    std::function<void()> focus{};
  };
  explicit EditableLine(Props props) : props_(std::move(props)) {}
  const Props& props() const { return props_; }
  Size layout(Element& self, const Constraints& constraints) const override;

 private:
  Props props_;
};

}  // namespace orvane::ui
