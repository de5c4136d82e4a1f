// How a snack bar looks.
#pragma once

#include <string>

#include "ui/widget.h"

namespace orvane::ui {

class SnackBarView final : public StatelessWidget {
 public:
  SnackBarView(std::string text, Key key = {}) : StatelessWidget(std::move(key)), text_(std::move(text)) {}
  WidgetPtr build(BuildContext& context) const override;

 private:
  std::string text_;
};

}  // namespace orvane::ui
