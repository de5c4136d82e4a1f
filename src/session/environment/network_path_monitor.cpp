/*
 * Turns raw lists of interface kinds into debounced change events. Readings from the subscription
 * and from refresh() both enter record(), which compares them with the committed snapshot and
 * either drops them or parks them in pending_ behind a single timer. When it fires,
 * debounceElapsed() commits the parked snapshot and emits the change. sawOffline_ remembers an
 * outage across later readings until then, so a short one still counts as a recovery.
 */
#include "session/environment/network_path_monitor.h"

#include <algorithm>
#include <set>

#include "core/errors.h"

namespace orvane::session {

NetworkPathSnapshot NetworkPathSnapshot::fromKinds(const std::vector<std::string>& kinds) {
  // The set removes duplicates and sorts, which makes key() independent of input order: wifi, vpn,
  // wifi becomes "vpn|wifi".
  std::set<std::string> unique;
  for (const auto& kind : kinds) {
    if (kind != "none") unique.insert(kind);
  }
  if (unique.empty()) {
    return NetworkPathSnapshot({"none"});
  }
  return NetworkPathSnapshot(std::vector<std::string>(unique.begin(), unique.end()));
}

std::string NetworkPathSnapshot::key() const {
  std::string joined;
  for (const auto& kind : interfaces_) {
    if (!joined.empty()) joined += '|';
    joined += kind;
  }
  return joined;
}

std::shared_ptr<NetworkPathMonitor> NetworkPathMonitor::platform() {
  return over(platform::LinuxNetworkPathSource::create());
}

std::shared_ptr<NetworkPathMonitor> NetworkPathMonitor::over(
    std::shared_ptr<platform::NetworkPathSource> source) {
  return std::shared_ptr<NetworkPathMonitor>(new NetworkPathMonitor(std::move(source)));
}

NetworkPathMonitor::NetworkPathMonitor(std::shared_ptr<platform::NetworkPathSource> source)
    : source_(std::move(source)) {}

Future<void> NetworkPathMonitor::start() {
  if (closed_) {
    return makeFailedFuture<void>(
        std::make_exception_ptr(StateError("The network path monitor is closed")));
  }
  if (started_) {
    return makeReadyFuture();
  }
  // Set before the first refresh completes, so a second call in the meantime does not subscribe
  // again.
  started_ = true;
  std::weak_ptr<NetworkPathMonitor> weak = weak_from_this();
  subscription_ = source_->changes().listen(
      [weak](const std::vector<std::string>& kinds) {
        if (auto self = weak.lock()) self->record(kinds);
      },
      [](std::exception_ptr) {});
  return refresh();
}

Future<void> NetworkPathMonitor::refresh() {
  // Keeps the monitor alive while the check is awaited. close() may run during that wait, which is
  // why record() tests closed_ again.
  auto self = shared_from_this();
  if (closed_) {
    co_return;
  }
  try {
    const auto kinds = co_await source_->currentKinds();
    record(kinds);
  } catch (...) {
    // A failed check leaves the path as it was; the next change reports it.
  }
}

void NetworkPathMonitor::record(const std::vector<std::string>& kinds) {
  if (closed_) {
    return;
  }
  auto snapshot = NetworkPathSnapshot::fromKinds(kinds);
  // The first reading is only a baseline and is not reported, even when it is offline.
  if (!committed_) {
    committed_ = std::move(snapshot);
    return;
  }
  if (!snapshot.isOnline() && committed_->isOnline()) {
    sawOffline_ = true;
  }
  // A return to the committed path cancels the parked change, unless an outage came in between;
  // then it goes on to the timer to be reported as a recovery.
  if (snapshot == *committed_ && !sawOffline_) {
    pending_.reset();
    debounce_.cancel();
    return;
  }
  const auto wait = snapshot.isOnline() ? kOnlineDebounce : kOfflineDebounce;
  pending_ = std::move(snapshot);
  std::weak_ptr<NetworkPathMonitor> weak = weak_from_this();
  // Each reading that gets here restarts the wait, so a burst is reported once, counted from its
  // last reading.
  debounce_ = Timer::oneShot(wait, [weak] {
    if (auto self = weak.lock()) self->debounceElapsed();
  });
}

void NetworkPathMonitor::debounceElapsed() {
  auto current = std::exchange(pending_, std::nullopt);
  if (closed_ || !committed_ || !current) {
    return;
  }
  const auto& previous = *committed_;
  bool recovered = false;
  if (current->isOnline()) {
    recovered = previous.isOnline() ? sawOffline_ : true;
  }
  sawOffline_ = false;
  if (*current == previous && !recovered) {
    return;
  }
  // previous refers into committed_, so the change must copy it before the next line overwrites
  // it.
  NetworkPathChange change{previous, *current, recovered};
  committed_ = std::move(current);
  if (!changes_.isClosed()) {
    changes_.add(std::move(change));
  }
}

Future<void> NetworkPathMonitor::close() {
  if (closed_) {
    return makeReadyFuture();
  }
  closed_ = true;
  debounce_.cancel();
  subscription_.cancel();
  source_->close();
  changes_.close();
  return makeReadyFuture();
}

}  // namespace orvane::session
