// Keyboard focus: at most one focus node holds it. A node takes effect once a
// text field that uses it is on screen; a request made before that is kept
// until then.
#pragma once

#include <memory>
#include <set>

#include "ui/change_notifier.h"

namespace orvane::ui {

class Element;
class FocusManager;

class FocusNode final : public ChangeNotifier, public std::enable_shared_from_this<FocusNode> {
 public:
  static std::shared_ptr<FocusNode> create() { return std::shared_ptr<FocusNode>(new FocusNode()); }
  ~FocusNode() override;

  bool hasFocus() const;
  void requestFocus();
  void unfocus();
  // The element of the field the node is attached to, when on screen.
  Element* element() const { return element_; }

 private:
  friend class FocusManager;
  FocusNode() = default;
  void notify() { notifyListeners(); }

  FocusManager* manager_ = nullptr;
  Element* element_ = nullptr;
  bool wantsFocus_ = false;
};

class FocusManager {
 public:
  FocusManager() = default;
  FocusManager(const FocusManager&) = delete;
  FocusManager& operator=(const FocusManager&) = delete;
  ~FocusManager();

  FocusNode* focused() const { return focused_; }
  Element* focusedElement() const { return focused_ ? focused_->element_ : nullptr; }
  void clear();

  // For text fields: the node is now on screen as element.
  void attach(FocusNode& node, Element& element);
  // The field has left the screen; focus goes with it.
  void detach(FocusNode& node);

 private:
  friend class FocusNode;
  void focus(FocusNode* node);

  FocusNode* focused_ = nullptr;
  std::set<FocusNode*> attached_;
};

}  // namespace orvane::ui
