// The library's client of the native host bridge: one asynchronous call per
// bridge method, every native reply checked before the host sees it, and the
// availability events as a stream of HostSystemStatus.
//
// Channel errors of the native side (PlatformException) and a missing native
// side (MissingPluginException) reach the caller unchanged, apart from the
// few codes this client adds itself ("source_list_failed", "thumbnail_failed",
// "application_list_failed"). No call is bounded in time here; callers bound
// what they wait for.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/async/future.h"
#include "core/async/stream.h"
#include "core/channel/event_channel.h"
#include "core/channel/messenger.h"
#include "core/channel/method_channel.h"
#include "host/bridge_client/host_bridge_records.h"
#include "protocol/control_message.h"
#include "protocol/remote_application.h"

namespace orvane::host {

// Most applications a catalog reply may hold.
inline constexpr std::size_t kMaximumApplicationCount = 257;
// The UTF-8 bound of an application identifier sent to "openApplication".
inline constexpr std::size_t kMaximumBundleIdBytes = 512;

class PellidorHostBridge {
 public:
  explicit PellidorHostBridge(std::shared_ptr<Messenger> messenger);
  PellidorHostBridge(const PellidorHostBridge&) = delete;
  PellidorHostBridge& operator=(const PellidorHostBridge&) = delete;

  // Displays, and windows whose owner identity is usable, in native order.
  // A null reply fails with "source_list_failed"; a malformed record fails
  // the whole call with ProtocolFormatException.
  Future<std::vector<HostSource>> listSources();

  // Asks the native side whether the selected source is still the same live
  // source. A window without an identity is answered at once.
  Future<HostSourceValidation> validateSelectedSource(HostSource source);

  // At most kMaximumApplicationCount distinct applications; any malformed
  // reply fails with "application_list_failed".
  Future<std::vector<protocol::RemoteApplication>> listApplications();

  // Icons by bundle id in reply order; malformed entries are skipped.
  Future<std::vector<std::pair<std::string, Bytes>>> appIcons(std::vector<std::string> bundleIds);

  Future<HostWindowThumbnail> captureWindowThumbnail(std::string sourceId, std::int64_t maximumPixelWidth,
                                                     std::int64_t maximumPixelHeight);

  Future<void> focusSource(std::string sourceId);

  // Fails with ArgumentError "Invalid app identifier", without any call, for
  // a blank identifier, one with NUL, or one over kMaximumBundleIdBytes.
  Future<void> openApplication(std::string bundleId);

  Future<void> injectControl(std::string sourceId, const protocol::ControlMessage& message);
  Future<void> releaseRemoteInput();

  Future<HostSystemStatus> systemStatus();
  // The same stream object on every call. Listening starts the native
  // sending; a malformed event is an error of the stream, which stays open.
  Stream<HostSystemStatus> systemStatusChanges();

  Future<HostPermissionSnapshot> permissionStatus();
  Future<bool> requestScreenRecordingPermission();
  Future<bool> requestAccessibilityPermission();
  Future<bool> openScreenRecordingSettings();
  Future<bool> openAccessibilitySettings();

 private:
  Future<bool> booleanMethod(std::string method);
  void startStatusEvents();
  void stopStatusEvents();

  MethodChannel methodChannel_;
  EventChannel eventChannel_;
  std::unique_ptr<StreamController<HostSystemStatus>> statusController_;
  StreamSubscription statusEvents_;
};

}  // namespace orvane::host
