/*
 * Answers the library's method calls by name and sends two commands the other way. Menu, hot key
 * and settings calls are answered at once on the caller's turn; the display name and launch at
 * login may block, so they run on the file worker and are awaited by coroutines. Malformed
 * arguments and unknown methods are reported by throwing.
 */
#include "native/shell/host_app_channel/host_app_channel.h"

namespace orvane::shell {
namespace {

using namespace std::chrono_literals;

// Limits each worker job, so a stuck lookup cannot hold a reply back indefinitely.
constexpr Duration kFileLimit = 5s;

}  // namespace

std::shared_ptr<HostAppChannel> HostAppChannel::registerWith(const std::shared_ptr<Messenger>& messenger,
                                                             HostAppServices services) {
  std::shared_ptr<HostAppChannel> channel(new HostAppChannel(messenger, std::move(services)));
  // The handler is stored in channel_, which the object owns; a strong reference there would be a
  // cycle that keeps the object alive for good.
  std::weak_ptr<HostAppChannel> weak = channel;
  channel->channel_.setMethodCallHandler([weak](const MethodCall& call) -> Future<Value> {
    auto self = weak.lock();
    if (!self) throw PlatformException("host_app_unavailable", std::string("The host app is no longer available."));
    return self->handle(call);
  });
  return channel;
}

HostAppChannel::HostAppChannel(const std::shared_ptr<Messenger>& messenger, HostAppServices services)
    : channel_(messenger, kHostAppChannel), services_(std::move(services)) {}

void HostAppChannel::sendStartRemoteAccess() const { send("startRemoteAccess"); }

void HostAppChannel::sendStopSharing() const { send("stopSharing"); }

void HostAppChannel::send(const char* method) const {
  channel_.invokeMethod(method).onComplete([] {});
}

Future<Value> HostAppChannel::handle(const MethodCall& call) {
  if (call.method == "updateMenuBar") {
    // The snapshot is checked before menu_ is touched, so a bad one leaves the previous menu in
    // place.
    auto menu = readMenuSnapshot(call.arguments);
    if (!menu) throw PlatformException("invalid_menu_state", std::string("A menu bar phase is required."));
    menu_ = std::move(*menu);
    services_.showMenu(menu_);
    return makeReadyFuture(Value());
  }
  if (call.method == "emergencyHotKeyAvailable") return makeReadyFuture(Value(services_.emergencyHotKeyAvailable()));
  // The coroutines are static and take a shared pointer by value, so the object lives until they
  // finish, even if its owner drops it during a wait.
  if (call.method == "deviceDisplayName") return deviceDisplayName(shared_from_this());
  if (call.method == "launchAtLoginState") return launchAtLoginState(shared_from_this());
  if (call.method == "setLaunchAtLogin") {
    const ValueMap* map = call.arguments.ifMap();
    // A missing map, a missing key and a value that is not a boolean all end up as null here and
    // are refused together.
    const bool* enabled = map ? map->get("enabled").ifBool() : nullptr;
    if (!enabled) {
      throw PlatformException("invalid_launch_at_login_request",
                              std::string("Automatic startup requires an enabled value."));
    }
    return setLaunchAtLogin(shared_from_this(), *enabled);
  }
  if (call.method == "openLoginItemsSettings") {
    services_.openLoginItemsSettings();
    return makeReadyFuture(Value());
  }
  throw MissingPluginException(call.method);
}

Future<Value> HostAppChannel::deviceDisplayName(std::shared_ptr<HostAppChannel> self) {
  std::optional<std::string> name;
  try {
    // Futures are named before they are awaited: GCC 12 mishandles
    // temporaries inside co_await expressions.
    Future<std::optional<std::string>> lookup =
        self->services_.worker->run<std::optional<std::string>>(self->services_.displayName, kFileLimit,
                                                                "display name lookup");
    name = co_await lookup;
  } catch (const TimeoutException&) {
    // A slow lookup is answered like a missing name, with an empty value; other exceptions pass
    // through to the caller.
    name.reset();
  }
  co_return name ? Value(*name) : Value();
}

Future<Value> HostAppChannel::launchAtLoginState(std::shared_ptr<HostAppChannel> self) {
  std::shared_ptr<LoginItem> item = self->services_.loginItem;
  std::string state;
  try {
    // The job captures item by value, so the login item stays alive for work that is still running
    // after the time limit.
    Future<std::string> reading =
        self->services_.worker->run<std::string>([item] { return item->state(); }, kFileLimit, "launch at login state");
    state = co_await reading;
  } catch (const TimeoutException&) {
    state = kLoginItemUnavailable;
  }
  co_return Value(state);
}

Future<Value> HostAppChannel::setLaunchAtLogin(std::shared_ptr<HostAppChannel> self, bool enabled) {
  std::shared_ptr<LoginItem> item = self->services_.loginItem;
  Future<LaunchAtLoginResult> changing = self->services_.worker->run<LaunchAtLoginResult>(
      [item, enabled] { return shell::setLaunchAtLogin(*item, enabled); }, kFileLimit, "launch at login change");
  LaunchAtLoginResult result;
  try {
    result = co_await changing;
  } catch (const TimeoutException&) {
    // The change may still land; its outcome cannot be read while the
    // worker is held up.
    result = {kLoginItemUnavailable, std::string("Automatic startup could not be changed in time.")};
  }
  // A time-out and a refusal reported by the change itself meet here. The error carries the state
  // as its details, so the library can still learn it when the change failed.
  if (result.failure) {
    throw PlatformException("launch_at_login_failed", *result.failure,
                            Value(ValueMap{{"state", Value(result.state)}}));
  }
  co_return Value(result.state);
}

}  // namespace orvane::shell
