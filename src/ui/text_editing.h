// The text of an editable field and the filters applied to every edit.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/change_notifier.h"

namespace orvane::ui {

class TextEditingController final : public ChangeNotifier {
 public:
  static std::shared_ptr<TextEditingController> create(std::string text = {}) {
    return std::make_shared<TextEditingController>(std::move(text));
  }
  explicit TextEditingController(std::string text = {}) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }
  // Notifies only when the text changes.
  void setText(std::string text);
  void clear() { setText({}); }

 private:
  std::string text_;
};

// Given the text before an edit and the text the edit would produce, returns
// the text to keep.
using TextInputFilter = std::function<std::string(const std::string& before, const std::string& after)>;

namespace filters {

// Keeps only the ASCII digits of the edit.
TextInputFilter digitsOnly();
// Refuses edits that would exceed maxLength UTF-16 code units (keeps the
// text before); a paste that starts over is cut to fit.
TextInputFilter lengthLimit(std::size_t maxLength);
// Keeps only the code points for which allowed holds.
TextInputFilter allowCodePoints(std::function<bool(char32_t)> allowed);
// Removes line breaks (single-line fields).
TextInputFilter singleLine();

}  // namespace filters

}  // namespace orvane::ui
