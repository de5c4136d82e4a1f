/*
 * Turns typed calls into channel messages and incoming messages into stored commands. Outgoing
 * methods pass a copy of the channel to small coroutines that await the reply and check its type.
 * For incoming calls, attach fills a shared Commands object and installs a handler that sees it
 * through a weak pointer; dispose empties that object and takes the handler away.
 */
#include "host/shell_channels/host_app_control_bridge.h"

#include "core/errors.h"
#include "host/shell_channels/shell_channel_names.h"

namespace orvane::host {
namespace {

// The parameters are taken by value because they live in the coroutine's frame; a call under way
// does not reach back into the bridge.
Future<void> callIgnoringReply(MethodChannel channel, std::string method, Value arguments) {
  co_await channel.invokeMethod(method, std::move(arguments));
}

Future<HostLaunchAtLoginState> stateFrom(MethodChannel channel, std::string method, Value arguments) {
  const Value reply = co_await channel.invokeMethod(method, std::move(arguments));
  co_return hostLaunchAtLoginStateFromWire(reply);
}

Future<std::optional<std::string>> displayNameFrom(MethodChannel channel) {
  const Value reply = co_await channel.invokeMethod("deviceDisplayName");
  if (reply.isNull()) co_return std::nullopt;
  const std::string* name = reply.ifString();
  if (name == nullptr) throw FormatException("deviceDisplayName must be a string", reply);
  co_return *name;
}

Future<bool> hotKeyFrom(MethodChannel channel) {
  const Value reply = co_await channel.invokeMethod("emergencyHotKeyAvailable");
  if (reply.isNull()) co_return false;
  const bool* available = reply.ifBool();
  if (available == nullptr) throw FormatException("emergencyHotKeyAvailable must be a boolean", reply);
  co_return *available;
}

// An empty command still completes with null, so the native caller sees success although nothing
// ran. The by-value copy also keeps the callable alive while its future is pending, even if
// dispose clears the stored one.
Future<Value> runCommand(std::function<Future<void>()> command) {
  if (command) co_await command();
  co_return Value();
}

}  // namespace

HostAppControlBridge::HostAppControlBridge(std::shared_ptr<Messenger> messenger)
    : channel_(std::move(messenger), kHostAppChannel), commands_(std::make_shared<Commands>()) {}

HostAppControlBridge::~HostAppControlBridge() { dispose(); }

Future<void> HostAppControlBridge::updateMenuBar(const HostMenuBarSnapshot& snapshot) {
  // The snapshot is turned into a value before the coroutine starts, so the caller's reference is
  // not needed after this returns.
  return callIgnoringReply(channel_, "updateMenuBar", Value(snapshot.toJson()));
}

Future<HostLaunchAtLoginState> HostAppControlBridge::launchAtLoginState() {
  return stateFrom(channel_, "launchAtLoginState", Value());
}

Future<HostLaunchAtLoginState> HostAppControlBridge::setLaunchAtLogin(bool enabled) {
  return stateFrom(channel_, "setLaunchAtLogin", Value(ValueMap{{"enabled", Value(enabled)}}));
}

Future<void> HostAppControlBridge::openLoginItemsSettings() {
  return callIgnoringReply(channel_, "openLoginItemsSettings", Value());
}

Future<std::optional<std::string>> HostAppControlBridge::deviceDisplayName() { return displayNameFrom(channel_); }

Future<bool> HostAppControlBridge::emergencyHotKeyAvailable() { return hotKeyFrom(channel_); }

void HostAppControlBridge::attach(Command start, Command stop) {
  commands_->start = std::move(start);
  commands_->stop = std::move(stop);
  // A weak pointer lets the handler outlive the bridge without keeping the commands alive or
  // touching freed memory.
  std::weak_ptr<Commands> weak = commands_;
  handlerToken_ = channel_.setMethodCallHandler([weak](const MethodCall& call) -> Future<Value> {
    auto commands = weak.lock();
    // Commands that are gone or cleared both come down to an empty Command, which replies null.
    if (call.method == "startRemoteAccess") return runCommand(commands ? commands->start : Command());
    if (call.method == "stopSharing") return runCommand(commands ? commands->stop : Command());
    throw MissingPluginException("Unsupported host app command " + call.method);
  });
}

void HostAppControlBridge::dispose() {
  // Emptied before the handler is removed, so a call that still reaches the handler finds nothing
  // to run.
  commands_->start = nullptr;
  commands_->stop = nullptr;
  // Without an attach there is no token and nothing is removed. The reset makes a second dispose
  // harmless, such as the destructor's after an explicit one.
  if (handlerToken_) channel_.removeMethodCallHandler(*handlerToken_);
  handlerToken_.reset();
}

}  // namespace orvane::host
