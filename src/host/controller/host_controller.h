// The one change-notifying object that runs hosting for a device session:
// its start-up and teardown, the notification path that also keeps the
// native menu bar current, the busy runner that lets one user operation run
// at a time, the secure-state load, the network path, the permissions, the
// login item and the safety texts.
//
// Hosting itself (rooms, sessions, pairing, sources, the reaction to lock
// and sleep) builds on the seams here: stopHosting, the source refresh and
// the system-status handlers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/future.h"
#include "core/async/stream.h"
#include "core/async/timer.h"
#include "core/channel/messenger.h"
#include "host/bridge_client/pellidor_host_bridge.h"
#include "host/controller/host_controller_state.h"
#include "host/controller/pairing_keychain.h"
#include "host/dispatch/control_availability.h"
#include "host/dispatch/control_message_processor.h"
#include "host/dispatch/control_sequence_gate.h"
#include "host/dispatch/host_application_launcher.h"
#include "host/shell_channels/host_app_control_bridge.h"
#include "host/shell_channels/host_menu_bar_snapshot.h"
#include "platform/account_support/secure_store.h"
#include "platform/http_client.h"
#include "session/control_plane/control_plane_client.h"
#include "session/identity/device_identity.h"
#include "rtc/video_renderer.h"
#include "rtc/webrtc_engine.h"
#include "session/credentials/session_credential_refresher.h"
#include "session/media/desktop_capture_controller.h"
#include "session/transport/signaling_socket.h"
#include "session/webrtc/session_video_capture.h"
#include "session/environment/network_path_monitor.h"
#include "session/webrtc/webrtc_session.h"
#include "ui/change_notifier.h"

namespace orvane::host {

// A hosting step that found itself stale; the busy runner drops it quietly.
struct CaptureInterrupted {};

// The keychain service under which the host keeps its items.
inline constexpr const char* kHostKeychainService = "orvane-host";

struct HostControllerDependencies {
  // The library's endpoint of the native channels.
  std::shared_ptr<Messenger> messenger;
  // The run's one client of the native host bridge. Every controller of the
  // run shares it, so the availability events are subscribed natively once
  // and a controller that goes does not silence the next one.
  std::shared_ptr<PellidorHostBridge> bridge;
  std::shared_ptr<platform::SecureStore> secureStorage;
  std::shared_ptr<session::NetworkPathMonitor> networkPathMonitor;
  std::shared_ptr<session::DesktopCaptureController> capture;
  // The control server's origin.
  std::string controlServer;
  // The system's host name, or none when it cannot be read.
  std::function<std::optional<std::string>()> localHostName;
  // Records one event of the "host-controller" scope; never throws.
  std::function<void(std::string_view event, const ValueMap& fields, const std::optional<std::string>& sessionId)>
      record;
  // Asks the diagnostic log to write what it holds; not awaited.
  std::function<void()> flushDiagnostics;
  // The HTTP client of control-plane and account requests; none gives each
  // client its own.
  std::shared_ptr<platform::HttpClient> http;
  // The peer-connection factory and the signaling sockets of the sessions.
  std::shared_ptr<rtc::WebRtcEngine> engine;
  std::shared_ptr<session::SignalingSocketConnector> signalingConnector;
  // The sessions' view of the capture; none wraps `capture`.
  std::shared_ptr<session::SessionVideoCapture> sessionCapture;
};

class ControllerDispatchHost;

class HostController : public ui::ChangeNotifier, public std::enable_shared_from_this<HostController> {
 public:
  using AccessTokenProvider = std::function<Future<std::string>(bool forceRefresh)>;
  using Operation = std::function<Future<void>()>;
  using ErrorClaim = std::function<bool(std::exception_ptr)>;

  static std::shared_ptr<HostController> create(AccessTokenProvider accessTokenProvider, std::string deviceId,
                                                 session::DeviceIdentity identity,
                                                 HostControllerDependencies dependencies);

  const HostControllerState& state() const { return state_; }
  const std::string& deviceId() const { return deviceId_; }
  std::string serverUrl() const { return controlServer_; }

  // Start-up, called once; stops early when disposed meanwhile.
  Future<void> initialize();
  // Synchronous teardown; every step still in flight finds disposed set.
  void dispose();

  void clearError();
  void clearNotice();
  void clearSourceUnavailable();
  // Repeats the secure-state load after a keychain time-out.
  Future<void> retrySecureStorage();
  Future<void> refreshNetworkPath();

  // Runs one user operation unless another runs; see the .cpp for the
  // epilogue. Failures become `error` unless onError claims them.
  Future<void> runBusy(Operation operation, ErrorClaim onError = {});
  // Waits for the busy operation running now, if any.
  Future<void> waitForCurrentBusyOperation();

  // Privacy permissions, login item and safety texts.
  Future<void> refreshPermissions();
  Future<void> refreshAfterAppResume();
  Future<void> requestScreenRecording();
  Future<void> requestAccessibility();
  Future<void> refreshLaunchAtLoginState();
  Future<void> setLaunchAtLogin(bool enabled);
  Future<void> openLoginItemsSettings();
  std::string systemSafetyTitle() const;
  std::string systemSafetyDescription() const;

  // Hosting lifecycle: the user's start (switch or menu bar), the stop, the
  // screen's retry and the resume of an intent the account recorded.
  Future<void> startHosting();
  Future<void> stopHosting(bool disableRemoteAccess = true);
  Future<void> stopRemoteAccessFromThisMac();
  Future<void> restartRemoteAccess();
  Future<void> resumeEnabledRemoteAccess();
  Future<void> startFromMenuBar();
  // A start enters the account standby while no pairing is confirmed.
  bool canEnterAccountPresence() const { return !state_.pairing; }
  // The room whose pairing card the screens show: none without a session
  // and none in the standby.
  std::optional<session::RoomTicket> activeTicket() const;
  bool hasSession() const { return session_ != nullptr; }

  // Pairing: the poll of a pending pairing, the user's approval and
  // rejection, forgetting the phone, and the link the pairing card shows.
  Future<void> refreshPairingStatus();
  Future<void> confirmPendingPairing();
  Future<void> rejectPendingPairing();
  Future<void> forgetPairedClient();
  std::optional<std::string> pairingUri() const;
  std::string pairedClientLabel() const;
  bool recoveryPending() const { return recoveryTimer_.isActive(); }
  Future<void> refreshSources();
  // Stops what runs while the Mac may not be controlled, keeping the user's
  // intent; one pause at a time.
  Future<void> pauseHostingForSystemUnavailable(std::optional<HostSystemBlockReason> reason);

  // Opens an application the phone asked for; the phone sees
  // "host-operation" while it runs. None when opened, else the reason.
  Future<std::optional<std::string>> openApplicationForPhone(std::string bundleId,
                                                             HostApplicationLauncher::BlockReason blockReason);

  // A new control-plane client for one operation, which closes it when it
  // ends. StateError "Device identity is unavailable" before the secure
  // state was loaded.
  std::shared_ptr<session::ControlPlaneClient> controlPlaneClient() const;

  ControlConditions controlConditions() const;
  bool remoteControlAvailable() const { return host::remoteControlAvailable(controlConditions()); }
  HostMenuBarSnapshot menuBarSnapshot() const;
  bool canStartRemoteAccessFromMenuBar() const;
  // The paired phone's name for sentences and the menu bar.
  std::string pairedClientName() const;

  // The local preview of the captured source: the capture's active stream
  // while a source is selected, nothing otherwise.
  const rtc::VideoRenderer& previewRenderer() const { return previewRenderer_; }

  PellidorHostBridge& bridge() { return *bridge_; }
  ControlSequenceGate& sequenceGate() { return sequenceGate_; }
  const PairingKeychain& keychain() const { return keychain_; }

 private:
  friend class ControllerDispatchHost;
  HostController(AccessTokenProvider accessTokenProvider, std::string deviceId, session::DeviceIdentity identity,
                 HostControllerDependencies dependencies);
  using Self = std::shared_ptr<HostController>;

  void notify();
  // The device name the paired (or else pending) phone reported, if any.
  std::optional<std::string> pairedPeerDeviceName() const;
  void record(std::string_view event, const ValueMap& fields = {}) const;
  bool captureActive() const;
  // The preview follows the capture only while the renderer is initialised.
  void showCapturePreview();
  void clearPreview();
  Future<void> sendControlAvailability();
  Future<void> releaseRemoteInputBestEffort();

  static Future<void> initializeSteps(Self self);
  static Future<void> startNetworkPathMonitoring(Self self);
  static Future<void> handleNetworkPathChange(Self self, session::NetworkPathChange change);
  static Future<void> loadLocalDeviceName(Self self);
  static Future<void> readEmergencyHotKey(Self self);
  static Future<void> startSystemMonitoring(Self self);
  static Future<bool> loadSecureState(Self self);
  // withinBusy: the caller holds the busy mark, and the source listing runs
  // inside its operation.
  static Future<void> finishInitialization(Self self, bool withinBusy);
  static Future<void> retrySecureStorageSteps(Self self);
  static Future<void> runBusySteps(Self self, Operation operation, ErrorClaim onError);
  static Future<void> busyEpilogue(Self self);
  static Future<void> sendMenuBar(Self self, HostMenuBarSnapshot snapshot);
  static Future<void> refreshPermissionsSteps(Self self);
  static Future<void> stopAfterScreenRecordingRevoked(Self self);
  static Future<void> refreshAfterAppResumeSteps(Self self);
  static Future<void> requestScreenRecordingSteps(Self self);
  static Future<void> requestAccessibilitySteps(Self self);
  static Future<void> refreshLaunchAtLoginSteps(Self self);
  static Future<void> setLaunchAtLoginSteps(Self self, bool enabled);
  static Future<void> openLoginItemsSteps(Self self);
  static Future<void> stopHostingSteps(Self self, bool disableRemoteAccess);
  static Future<void> stopFromThisMacSteps(Self self);
  static Future<void> refreshSourcesSteps(Self self);
  // The busy work of refreshSources: the snapshot, then the phone's copy.
  static Future<void> refreshSourcesOperation(Self self);
  static Future<std::optional<std::string>> openApplicationSteps(Self self, std::string bundleId,
                                                                 HostApplicationLauncher::BlockReason blockReason);
  static Future<void> pauseHostingForSystemUnavailableSteps(Self self, std::optional<HostSystemBlockReason> reason);

  static Future<void> handleSystemStatusSteps(Self self, HostSystemStatus status);
  static Future<void> handleSystemMonitorFailureSteps(Self self);
  static Future<void> wakeSteps(Self self, std::int64_t generation);

  // Hosting lifecycle.
  bool captureAllowed(std::int64_t generation) const;
  void requireCaptureAllowed(std::int64_t generation) const;
  void requireRemoteAccessStartCurrent(std::int64_t generation) const;
  bool handleRemoteAccessStartFailure(std::exception_ptr error);
  bool shouldRetryRemoteAccessFailure(std::exception_ptr error);
  void stopRemoteAccessRecoveryAfterFailure();
  bool recoveryDue();
  void scheduleRemoteAccessRecovery();
  static Future<void> recoveryTimerFired(Self self);
  static Future<void> startHostingSteps(Self self, bool resuming);
  static Future<void> hostingStep(Self self, std::int64_t generation, bool resuming);
  // Runs one remote-access start as busy work: its failures go through the
  // start-failure handling, and recovery is scheduled when no session came of it.
  static Future<void> runRemoteAccessStart(Self self, Operation operation);
  static Future<session::RoomTicket> createHostingRoom(Self self, std::shared_ptr<session::ControlPlaneClient> client,
                                                       bool resuming);
  static Future<void> cleanUpFailedHosting(Self self);
  static Future<void> recoverRemoteAccess(Self self, std::shared_ptr<session::WebRtcSession> session);
  static Future<void> restartSteps(Self self);
  static Future<void> resumeSteps(Self self);
  static Future<bool> enableHostRemoteAccess(Self self, std::int64_t generation);
  static Future<void> updateHostRemoteAccess(Self self, bool enabled);
  static Future<void> setHostRemoteAccessBestEffort(Self self);
  std::shared_ptr<session::WebRtcSession> buildSession(const session::RoomTicket& ticket,
                                                       std::vector<protocol::IceServer> iceServers,
                                                       bool identitiesRequired);
  void wireSession(const std::shared_ptr<session::WebRtcSession>& session, std::int64_t generation);
  std::shared_ptr<ControlMessageProcessor> newControlProcessor(const std::shared_ptr<session::WebRtcSession>& session,
                                                               std::int64_t generation);
  // Replaces the control processor with one for this session and generation
  // and routes the session's control messages to it. A stream error on the
  // current session shows the unverified-data text; a started session also
  // recovers, an activated standby does not.
  void renewControlRouting(const std::shared_ptr<session::WebRtcSession>& session, std::int64_t generation,
                           bool recoverOnStreamError);
  std::shared_ptr<session::SessionCredentialRefresher> newCredentialRefresher(
      const std::shared_ptr<session::WebRtcSession>& session, const session::RoomTicket& ticket);
  static Future<session::SessionCredentials> loadSessionCredentials(Self self, session::RoomTicket ticket);
  static Future<void> revokePairingBestEffort(Self self, session::PairingCredential pairing);
  static Future<std::optional<session::PairingCredential>> rotatePairingCredentialBestEffort(
      Self self, std::shared_ptr<session::ControlPlaneClient> client);
  static Future<std::optional<session::PairingCredential>> performPairingCredentialRotation(
      Self self, std::shared_ptr<session::ControlPlaneClient> client, std::string deviceId,
      session::PairingCredential credential);
  static Future<void> clearPersistedPairing(Self self);
  void startPairingRefreshTimer();
  static Future<void> refreshPairingStatusSteps(Self self);
  static Future<void> handlePairingPollFailure(Self self, std::exception_ptr error, std::string stage,
                                               std::shared_ptr<session::WebRtcSession> session,
                                               std::int64_t captureGeneration, std::string pairingId);
  static Future<void> adoptConfirmedPairing(Self self, session::PairingCredential credential,
                                            std::shared_ptr<session::ControlPlaneClient> client);
  static Future<void> adoptRecoveredBootstrapPairing(Self self, session::PairingCredential credential);
  static Future<void> activateConfirmedAccountStandby(Self self, session::PairingCredential credential,
                                                      std::shared_ptr<session::ControlPlaneClient> client);
  static Future<void> configureSessionPeerIdentity(Self self, session::PairingCredential credential);
  static Future<void> updatePairingSafetyCode(Self self, session::PairingCredential credential);
  static Future<void> confirmSteps(Self self, session::PairingCredential pending);
  static Future<void> rejectSteps(Self self, session::PairingCredential pending);
  static Future<void> forgetSteps(Self self, session::PairingCredential pairing);
  void validatePairingIdentity(const session::PairingCredential& credential) const;
  bool localIdentityMatches(const std::optional<std::string>& publicKey) const;
  void validateRoomIdentity(const session::RoomTicket& ticket,
                            const std::optional<session::PairingCredential>& credential) const;
  void cancelSessionSubscriptions();

  // Remote control and the sources it reaches.
  Future<protocol::ControlAcknowledgement> handleControl(std::shared_ptr<session::WebRtcSession> session,
                                                         std::int64_t generation, protocol::ControlMessage message);
  // Work started for this session and generation still belongs to the
  // controller: not disposed, not in or entering standby, same session.
  bool sessionCurrent(const std::shared_ptr<session::WebRtcSession>& session, std::int64_t generation) const;
  // What forbids the phone's application open now, or none.
  std::optional<std::string> applicationOpenBlockReason(const std::shared_ptr<session::WebRtcSession>& session,
                                                        std::int64_t generation) const;
  static Future<std::optional<std::string>> openApplicationFromPhone(Self self, std::string bundleId,
                                                                     std::shared_ptr<session::WebRtcSession> session,
                                                                     std::int64_t generation);
  static Future<void> refreshSourcesAfterApplicationOpen(Self self, std::shared_ptr<session::WebRtcSession> session,
                                                         std::int64_t generation);
  static Future<void> selectSourceSteps(Self self, HostSource source, std::int64_t generation,
                                        std::shared_ptr<session::WebRtcSession> session);
  static Future<void> selectionStep(Self self, HostSource chosen, std::function<bool()> stillCurrent);
  static Future<void> sendRequestedWindowThumbnails(Self self, std::shared_ptr<session::WebRtcSession> session,
                                                    std::vector<HostSource> windows);
  static Future<void> sendSourceState(Self self);
  static Future<void> refreshSourceSnapshot(Self self, std::function<bool()> isCurrent);
  static Future<bool> clearUnverifiedSelection(Self self, HostSource chosen, ValueMap fields,
                                               std::function<bool()> current,
                                               std::shared_ptr<std::optional<HostSource>> selected, bool insideBusy);
  static Future<std::vector<std::pair<std::string, Bytes>>> loadAppIcons(
      Self self, std::vector<HostSource> sources, std::optional<std::vector<protocol::RemoteApplication>> applications,
      std::optional<HostSource> selected);
  void startSourceRefreshTimer();
  static Future<void> pollSources(Self self);
  static Future<void> pollSourceSnapshot(Self self);
  static Future<void> resynchronizeControlAvailability(Self self);
  static Future<bool> clearNativeCaptureFailure(Self self);
  static Future<void> clearFailedCapture(Self self, std::optional<std::string> nativeFailureReason);

  // Account standby and what a running session reports.
  static Future<void> startLockedAccountStandby(Self self, std::int64_t generation, bool resuming);
  static Future<void> standbyStep(Self self, std::int64_t generation, bool resuming);
  void configureStandbyPairing(const session::RoomTicket& ticket);
  void clearAccountLeaseInMemory();
  void handleSessionStatus(const std::shared_ptr<session::WebRtcSession>& session, const session::SessionStatus& status,
                           bool recordAndAct);
  static Future<void> standbyReconnectFired(Self self, std::shared_ptr<session::WebRtcSession> session);
  static Future<void> handleClosedSession(Self self, std::shared_ptr<session::WebRtcSession> session);
  // False when the session's authorisation end was claimed before.
  bool claimAuthorizationEnd(const std::shared_ptr<session::WebRtcSession>& session);
  static Future<void> handleSessionAuthorizationTermination(Self self, std::shared_ptr<session::WebRtcSession> session,
                                                           session::SessionAuthorizationTermination termination);
  static Future<void> awaitAuthorizationCleanup(Self self, Future<void> work, std::string operation);
  static Future<void> handleDataChannelReady(Self self, std::shared_ptr<session::WebRtcSession> session, bool ready);

  HostControllerState state_;
  AccessTokenProvider accessTokenProvider_;
  std::string deviceId_;
  session::DeviceIdentity identity_;
  std::optional<session::DeviceIdentity> loadedIdentity_;
  std::string controlServer_;
  std::shared_ptr<PellidorHostBridge> bridge_;
  HostAppControlBridge appControl_;
  PairingKeychain keychain_;
  std::shared_ptr<session::NetworkPathMonitor> networkPathMonitor_;
  std::shared_ptr<session::DesktopCaptureController> capture_;
  rtc::VideoRenderer previewRenderer_;
  std::function<std::optional<std::string>()> localHostName_;
  std::function<void(std::string_view, const ValueMap&, const std::optional<std::string>&)> record_;
  std::function<void()> flushDiagnostics_;
  std::shared_ptr<platform::HttpClient> http_;
  StreamSubscription systemStatusSubscription_;
  StreamSubscription networkPathSubscription_;
  std::optional<HostMenuBarSnapshot> lastMenuBarSnapshot_;
  std::optional<Completer<void>> busyCompleter_;
  std::optional<Future<void>> systemPauseInFlight_;
  // The running rotation of the older model's pairing; every caller shares it.
  std::optional<Future<std::optional<session::PairingCredential>>> rotationInFlight_;
  ControlSequenceGate sequenceGate_;
  // The current remote session; hosting creates it. Its room is `ticket`.
  std::shared_ptr<session::WebRtcSession> session_;
  // The session last built and the session id of its room.
  std::pair<std::weak_ptr<session::WebRtcSession>, std::string> sessionRoom_;
  std::shared_ptr<session::SessionVideoCapture> sessionCapture_;
  std::shared_ptr<rtc::WebRtcEngine> engine_;
  std::shared_ptr<session::SignalingSocketConnector> signalingConnector_;
  std::shared_ptr<ControlMessageProcessor> controlProcessor_;
  std::shared_ptr<session::SessionCredentialRefresher> credentialRefresher_;
  StreamSubscription statusSubscription_;
  StreamSubscription controlMessageSubscription_;
  StreamSubscription dataChannelReadySubscription_;
  StreamSubscription diagnosticsSubscription_;
  Timer recoveryTimer_;
  Timer standbyReconnectTimer_;
  Timer sourceRefreshTimer_;
  Timer pairingRefreshTimer_;
  // Sessions whose authorisation end was handled, or is the doing of a stop
  // from this computer; each is handled once.
  std::vector<std::weak_ptr<session::WebRtcSession>> terminatedSessions_;
};

}  // namespace orvane::host
