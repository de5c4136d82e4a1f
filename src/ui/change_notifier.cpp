/*
 * Keeps listeners in the order they were added and calls them in that order, looking each up again
 * by id.
 */
#include "ui/change_notifier.h"

#include <algorithm>

namespace orvane::ui {

ListenerId ChangeNotifier::addListener(std::function<void()> listener) {
  ListenerId id = nextId_++;
  listeners_.push_back({id, std::move(listener)});
  return id;
}

void ChangeNotifier::removeListener(ListenerId id) {
  std::erase_if(listeners_, [id](const Entry& e) { return e.id == id; });
}

void ChangeNotifier::notifyListeners() {
  std::vector<ListenerId> ids;
  ids.reserve(listeners_.size());
  for (const auto& e : listeners_) ids.push_back(e.id);
  for (ListenerId id : ids) {
    auto it = std::find_if(listeners_.begin(), listeners_.end(), [id](const Entry& e) { return e.id == id; });
    if (it == listeners_.end()) continue;
    // A copy, because the listener may add or remove entries and so move or destroy the stored
    // function while it runs.
    auto listener = it->listener;
    listener();
  }
}

}  // namespace orvane::ui
