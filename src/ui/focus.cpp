/*
 * Moves focus between nodes and tells their listeners. Nodes and manager point at each other
 * without owning, so each destructor clears the other side. A request made before attach() is
 * remembered in the node and granted there.
 */
#include "ui/focus.h"

namespace orvane::ui {

FocusNode::~FocusNode() {
  if (manager_) manager_->detach(*this);
}

bool FocusNode::hasFocus() const { return manager_ && manager_->focused_ == this; }

void FocusNode::requestFocus() {
  if (manager_) {
    manager_->focus(this);
  } else {
    wantsFocus_ = true;
  }
}

void FocusNode::unfocus() {
  wantsFocus_ = false;
  if (hasFocus()) manager_->focus(nullptr);
}

FocusManager::~FocusManager() {
  for (FocusNode* node : attached_) {
    node->manager_ = nullptr;
    node->element_ = nullptr;
  }
}

void FocusManager::clear() { focus(nullptr); }

void FocusManager::attach(FocusNode& node, Element& element) {
  if (node.manager_ && node.manager_ != this) node.manager_->detach(node);
  node.manager_ = this;
  node.element_ = &element;
  attached_.insert(&node);
  if (node.wantsFocus_) {
    node.wantsFocus_ = false;
    focus(&node);
  }
}

// No listener is told. This also runs from the node's destructor, where shared_from_this() would
// throw.
void FocusManager::detach(FocusNode& node) {
  if (!attached_.erase(&node)) return;
  node.manager_ = nullptr;
  node.element_ = nullptr;
  if (focused_ == &node) focused_ = nullptr;
}

void FocusManager::focus(FocusNode* node) {
  if (focused_ == node) return;
  FocusNode* previous = focused_;
  // Set before the notifications, so both nodes' listeners already see the new result of
  // hasFocus().
  focused_ = node;
  // Listeners may drop their nodes; hold both until the calls are done.
  std::shared_ptr<FocusNode> keepPrevious = previous ? previous->shared_from_this() : nullptr;
  std::shared_ptr<FocusNode> keepNext = node ? node->shared_from_this() : nullptr;
  if (previous) previous->notify();
  if (node) node->notify();
}

}  // namespace orvane::ui
