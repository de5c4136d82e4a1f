// The native end of the "pellidor_host_bridge" method channel and the
// "pellidor_host_bridge/events" event channel: routes each method to its
// rule, runs blocking work on the bridge's workers, keeps the block reasons
// and pushes every change of the reported one to the listener.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/channel/event_channel.h"
#include "core/channel/messenger.h"
#include "core/channel/method_channel.h"
#include "native/host_bridge/applications/application_catalog.h"
#include "native/host_bridge/applications/application_opening.h"
#include "native/host_bridge/bridge/bridge_core.h"
#include "native/host_bridge/bridge/executor.h"
#include "native/host_bridge/desktop/system_state_source.h"
#include "native/host_bridge/media/window_media.h"

namespace orvane::native {

inline constexpr const char* kHostBridgeChannel = "pellidor_host_bridge";
inline constexpr const char* kHostBridgeEventChannel = "pellidor_host_bridge/events";

struct HostBridgeDependencies {
  std::shared_ptr<Desktop> desktop;
  std::shared_ptr<SystemStateSource> systemState;
  std::shared_ptr<ApplicationCatalog> catalog;
  std::vector<std::filesystem::path> iconDataDirs;
  OpenEnvironment openEnvironment;
  BridgeOptions options;
  // Queries (listing, validation, thumbnails, icons, focus, catalog),
  // the phone's input messages (in receipt order; releases of held input
  // run on the loop instead, never queued behind them), and application
  // opens (independent of each other: one waiting for its window never
  // holds back the next).
  std::shared_ptr<Executor> queryExecutor;
  std::shared_ptr<Executor> inputExecutor;
  std::shared_ptr<Executor> launchExecutor;
};

class HostBridgePlugin : public std::enable_shared_from_this<HostBridgePlugin> {
 public:
  // Registers both channels on the executable's endpoint and starts
  // watching the system state. Loop thread only.
  static std::shared_ptr<HostBridgePlugin> registerWith(const std::shared_ptr<Messenger>& messenger,
                                                        HostBridgeDependencies dependencies);
  ~HostBridgePlugin();
  HostBridgePlugin(const HostBridgePlugin&) = delete;
  HostBridgePlugin& operator=(const HostBridgePlugin&) = delete;

  // Sets or clears one block reason; every set releases held input.
  void setBlockReason(const std::string& reason, bool active);
  // Raises the barrier and lets go of everything the phone holds (the
  // emergency stop does so at once, before the library hears of it).
  void releaseHeldInput();

  BridgeCore& core();

 private:
  struct Shared;
  HostBridgePlugin(const std::shared_ptr<Messenger>& messenger, HostBridgeDependencies dependencies);

  Future<Value> handle(const MethodCall& call);
  // Runs work on the query worker; its failures become channel errors with
  // fallbackCode. Work given none must not fail.
  Future<Value> onQueryWorker(std::optional<std::string> fallbackCode, std::function<Value(Shared&)> work);
  Future<Value> injectControl(const Value& arguments);
  Future<Value> openApplication(const Value& arguments);
  // Keys held down repeat into whatever window has the focus, and a button
  // held down drags the user's own pointer: when the focus left the window
  // the phone's keys or buttons went down in, they are let go.
  void releaseInputOutsideItsWindow();
  void emitSystemStatus();

  Loop& loop_;
  std::shared_ptr<Shared> shared_;
  MethodChannel methodChannel_;
  EventChannel eventChannel_;
  std::optional<EventSink> eventSink_;
  std::shared_ptr<SystemStateSource> systemState_;
  std::shared_ptr<Executor> queryExecutor_;
  std::shared_ptr<Executor> inputExecutor_;
  std::shared_ptr<Executor> launchExecutor_;
};

}  // namespace orvane::native
