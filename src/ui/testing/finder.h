// What the tester looks for: elements by key, text, type or semantic label.
#pragma once

#include <functional>
#include <string>

#include "ui/element.h"

namespace orvane::ui::testing {

class Finder {
 public:
  Finder(std::string description, std::function<bool(const Element&)> predicate)
      : description_(std::move(description)), predicate_(std::move(predicate)) {}

  bool matches(const Element& element) const { return predicate_(element); }
  const std::string& description() const { return description_; }

 private:
  std::string description_;
  std::function<bool(const Element&)> predicate_;
};

Finder byKey(const Key& key);
// Text widgets (and others with text content) whose text is exactly text.
Finder byText(const std::string& text);
Finder byTextContaining(const std::string& part);
Finder bySemanticLabel(const std::string& label);

// Widgets of type W (or derived from it).
template <typename W>
Finder byType() {
  return Finder(std::string("type ") + typeid(W).name(), [](const Element& e) { return e.widgetAs<W>() != nullptr; });
}

// Elements matching inner that lie inside an element matching outer.
Finder descendantOf(const Finder& outer, const Finder& inner);

}  // namespace orvane::ui::testing
