// Which kinds of network interface are active, reported only after a change
// has held for a while (100 ms when the new path is online, 750 ms when it is
// offline), and whether the machine came back from being offline, even onto
// the same interfaces.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/future.h"
#include "core/async/stream.h"
#include "core/async/timer.h"
#include "platform/netmon.h"

namespace orvane::session {

class NetworkPathSnapshot {
 public:
  // Drops "none", removes duplicates and sorts; empty becomes ["none"].
  static NetworkPathSnapshot fromKinds(const std::vector<std::string>& kinds);

  const std::vector<std::string>& interfaces() const { return interfaces_; }
  bool isOnline() const { return !(interfaces_.size() == 1 && interfaces_[0] == "none"); }
  // The kinds joined with "|": equality and hash are those of this text.
  std::string key() const;

  friend bool operator==(const NetworkPathSnapshot& a, const NetworkPathSnapshot& b) {
    return a.key() == b.key();
  }

 private:
  explicit NetworkPathSnapshot(std::vector<std::string> interfaces)
      : interfaces_(std::move(interfaces)) {}
  std::vector<std::string> interfaces_;
};

struct NetworkPathChange {
  NetworkPathSnapshot previous;
  NetworkPathSnapshot current;
  bool recoveredFromOffline = false;
};

class NetworkPathMonitor : public std::enable_shared_from_this<NetworkPathMonitor> {
 public:
  using Check = std::function<Future<std::vector<std::string>>()>;

  static constexpr Duration kOnlineDebounce = std::chrono::milliseconds(100);
  static constexpr Duration kOfflineDebounce = std::chrono::milliseconds(750);

  // A monitor over the system's connectivity service (needs an AsioLoop).
  static std::shared_ptr<NetworkPathMonitor> platform();
  // A monitor over a given service; it is closed with the monitor.
  static std::shared_ptr<NetworkPathMonitor> over(
      std::shared_ptr<platform::NetworkPathSource> source);

  // The first call subscribes to the source (its errors are ignored) and
  // re-reads the path; later calls do nothing. StateError "The network path
  // monitor is closed" after close.
  Future<void> start();
  // Reads the current kinds and records them; never fails; nothing after close.
  Future<void> refresh();
  Stream<NetworkPathChange> changes() const { return changes_.stream(); }
  // The last snapshot reported, or the first one seen; none before that.
  const std::optional<NetworkPathSnapshot>& snapshot() const { return committed_; }
  // Cancels the debounce timer and the subscription and closes changes; a
  // second call does nothing.
  Future<void> close();

 private:
  explicit NetworkPathMonitor(std::shared_ptr<platform::NetworkPathSource> source);

  void record(const std::vector<std::string>& kinds);
  void debounceElapsed();

  std::shared_ptr<platform::NetworkPathSource> source_;
  StreamController<NetworkPathChange> changes_;
  StreamSubscription subscription_;
  Timer debounce_;
  std::optional<NetworkPathSnapshot> committed_;
  std::optional<NetworkPathSnapshot> pending_;
  bool sawOffline_ = false;
  bool started_ = false;
  bool closed_ = false;
};

}  // namespace orvane::session
