/*
 * Builds the tests that pick elements out of a tree. A finder pairs a description, which error
 * messages quote, with a predicate that holds copies of its arguments, so it may outlive the
 * strings and finders it was made from. The predicate judges one element; walking down the tree is
 * the caller's job.
 */
#include "ui/testing/finder.h"

namespace orvane::ui::testing {

Finder byKey(const Key& key) {
  return Finder("key \"" + key + "\"", [key](const Element& e) { return e.widget().key() == key; });
}

Finder byText(const std::string& text) {
  return Finder("text \"" + text + "\"", [text](const Element& e) {
    const std::string* content = e.widget().textContent();
    return content && *content == text;
  });
}

Finder byTextContaining(const std::string& part) {
  return Finder("text containing \"" + part + "\"", [part](const Element& e) {
    const std::string* content = e.widget().textContent();
    return content && content->find(part) != std::string::npos;
  });
}

Finder bySemanticLabel(const std::string& label) {
  return Finder("semantic label \"" + label + "\"", [label](const Element& e) {
    const std::string* own = e.widget().semanticLabel();
    return own && *own == label;
  });
}

Finder descendantOf(const Finder& outer, const Finder& inner) {
  return Finder(inner.description() + " inside " + outer.description(), [outer, inner](const Element& e) {
    if (!inner.matches(e)) return false;
    // Starts at the parent, so an element matching both finders doesn't count as inside itself.
    for (Element* p = e.parent(); p; p = p->parent()) {
      if (outer.matches(*p)) return true;
    }
    return false;
  });
}

}  // namespace orvane::ui::testing
