// Objects that tell their listeners when they change (controllers, focus).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace orvane::ui {

using ListenerId = std::uint64_t;

class Listenable {
 public:
  virtual ~Listenable() = default;
  virtual ListenerId addListener(std::function<void()> listener) = 0;
  virtual void removeListener(ListenerId id) = 0;
};

class ChangeNotifier : public Listenable {
 public:
  ChangeNotifier() = default;
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;

  ListenerId addListener(std::function<void()> listener) override;
  void removeListener(ListenerId id) override;
  bool hasListeners() const { return !listeners_.empty(); }

 protected:
  // Calls every listener registered now; one removed during the call is
  // skipped, one added during the call waits for the next notification.
  void notifyListeners();

 private:
  struct Entry {
    ListenerId id{};
    std::function<void()> listener{};
  };
  std::vector<Entry> listeners_;
  ListenerId nextId_ = 1;
};

}  // namespace orvane::ui
