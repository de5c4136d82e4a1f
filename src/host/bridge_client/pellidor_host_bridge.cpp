/*
 * Turns the untyped replies of the native side into checked host records, and host requests into
 * channel calls. The public methods mostly forward to free coroutines that take the channel and
 * their arguments by value, so a suspended call holds its own copies. Those coroutines send the
 * request, await the reply and hand it to the reading helpers above them, which throw, skip
 * entries or fall back to a default. Status events take another path: a stream controller, made on
 * first use and kept, starts and stops the subscription to the event channel.
 */
#include "host/bridge_client/pellidor_host_bridge.h"

#include <array>
#include <set>

#include "core/errors.h"
#include "core/text.h"
#include "host/bridge_client/host_bridge_channels.h"
#include "protocol/field_readers.h"

namespace orvane::host {
namespace {

using protocol::RemoteApplication;
using protocol::RemoteSource;
using protocol::RemoteSourceKind;

// The validation stages the native side may report.
constexpr std::array<std::string_view, 13> kAcceptedStages{
    "arguments",     "permission",         "display-bounds",     "quartz-initial", "owner-identity",
    "ax-window-match", "ax-minimized",     "quartz-final",       "offscreen-geometry",
    "visibility-transition", "complete",   "system-status",      "unknown"};

// An integer above zero under key, or none.
std::optional<std::int64_t> positiveInteger(const ValueMap& map, std::string_view key) {
  const std::int64_t* value = map.get(key).ifInt();
  // A missing key, a value of another type such as the text "4242", and the number 0 all end as
  // none, so the caller needs one test for them.
  if (value == nullptr || *value <= 0) return std::nullopt;
  return *value;
}

// One source record of a native reply, with the owner identity of a window
// when the record carries a usable one.
HostSource nativeSource(const Value& value) {
  // A record that is not an object or that RemoteSource refuses throws out of here. A window
  // lacking only its owner is still returned, with an empty identity, and the caller decides what
  // that means.
  ValueMap map = protocol::stringMap(value, "source");
  RemoteSource source = RemoteSource::fromJson(map);
  HostSource result{std::move(source), std::nullopt};
  if (result.source.kind() != RemoteSourceKind::window) return result;
  const auto processId = positiveInteger(map, "ownerProcessId");
  const auto startedAt = positiveInteger(map, "ownerStartedAt");
  const auto& bundleId = result.source.bundleId();
  if (!processId || !startedAt || !bundleId || bundleId->empty()) return result;
  HostSourceIdentity identity{*processId, *bundleId, *startedAt};
  // Being positive is not enough: a process id of 2147483648 passes positiveInteger, yet it is
  // refused by this test and the identity stays empty.
  if (identity.isUsableCaptureAnchor()) result.identity = std::move(identity);
  return result;
}

// The stages passed in by validateOn are absent from kAcceptedStages. A native reply that used one
// of them would be read as "unknown", so these texts mark verdicts reached on the client side.
HostSourceValidation unknownWithStage(std::string stage) {
  return HostSourceValidation{HostSourceValidationReason::unknown, std::nullopt, std::move(stage)};
}

// Keeps "no stage given" apart from "stage not understood": null gives none, a listed text gives
// itself, and other text or a value that is not text gives "unknown".
std::optional<std::string> acceptedStage(const Value& value) {
  if (value.isNull()) return std::nullopt;
  if (const std::string* text = value.ifString()) {
    for (std::string_view stage : kAcceptedStages) {
      if (*text == stage) return *text;
    }
  }
  return std::string("unknown");
}

// A reply that is not a map becomes an empty one, so the field checks of the caller settle the
// outcome: validation answers "native-result", and a thumbnail fails on its geometry.
ValueMap mapOrEmpty(const Value& reply) {
  if (const ValueMap* map = reply.ifMap()) return *map;
  return {};
}

std::vector<RemoteApplication> readApplications(const Value& reply) {
  const ValueList* list = reply.ifList();
  // The size is checked before anything is reserved or read. 257 entries pass and 258 throw; a
  // null reply or one that is not a list gives the same message.
  if (list == nullptr || list->size() > kMaximumApplicationCount) {
    throw FormatException("Invalid local app directory size");
  }
  std::vector<RemoteApplication> applications;
  applications.reserve(list->size());
  std::set<std::string> seen;
  for (const Value& entry : *list) {
    const ValueMap* map = entry.ifMap();
    if (map == nullptr) throw ProtocolFormatException("application must be an object", entry);
    RemoteApplication application = RemoteApplication::fromJson(*map);
    // insert reports false in second when the identifier was already seen. One repeat refuses the
    // whole list instead of dropping the entry.
    if (!seen.insert(application.bundleId()).second) throw FormatException("Duplicate application identifier");
    applications.push_back(std::move(application));
  }
  return applications;
}

// The result can be shorter than the request, so match icons by key and not by position: asking
// for a, b and c gives only a and c when b holds text.
std::vector<std::pair<std::string, Bytes>> readIcons(const Value& reply) {
  std::vector<std::pair<std::string, Bytes>> icons;
  if (const ValueMap* map = reply.ifMap()) {
    for (const auto& [key, value] : *map) {
      if (const Bytes* bytes = value.ifBytes()) icons.emplace_back(key, *bytes);
    }
  }
  return icons;
}

Future<std::vector<HostSource>> listSourcesOn(MethodChannel channel) {
  const Value reply = co_await channel.invokeMethod("listSources");
  // Null has its own channel code, while a reply of another wrong type counts as a malformed
  // message.
  if (reply.isNull()) throw PlatformException("source_list_failed");
  const ValueList* list = reply.ifList();
  if (list == nullptr) throw ProtocolFormatException("sources must be a list", reply);
  std::vector<HostSource> sources;
  for (const Value& element : *list) {
    HostSource source = nativeSource(element);
    // A window without an identity is left out because validateOn could only answer it with
    // "source-identity-missing". Displays need none.
    if (source.source.kind() == RemoteSourceKind::display || source.identity) sources.push_back(std::move(source));
  }
  co_return sources;
}

// The asked source is held by value since it is compared with the reply after the suspension.
// Windows must match in id, kind and owner; displays in id and kind only.
Future<HostSourceValidation> validateOn(MethodChannel channel, HostSource asked) {
  const bool isWindow = asked.source.kind() == RemoteSourceKind::window;
  if (isWindow && !asked.identity) co_return unknownWithStage("source-identity-missing");
  ValueMap arguments{{"sourceId", Value(asked.source.id())}};
  if (asked.identity) {
    arguments.append("ownerProcessId", Value(asked.identity->ownerProcessId));
    arguments.append("ownerBundleId", Value(asked.identity->ownerBundleId));
    arguments.append("ownerStartedAt", Value(asked.identity->ownerStartedAt));
  }
  const Value reply = co_await channel.invokeMethod("validateSelectedSource", Value(std::move(arguments)));
  const ValueMap map = mapOrEmpty(reply);
  // The wire text must match exactly: "Closed" with a capital gives no reason and ends as
  // "native-result".
  const auto reason = hostSourceValidationReasonFromWire(map.get("reason"));
  if (!reason) co_return unknownWithStage("native-result");
  std::optional<std::string> stage = acceptedStage(map.get("validationStage"));
  // For a reason other than available, the source in the reply is not read, so a closed window may
  // come back without one.
  if (*reason != HostSourceValidationReason::available) {
    co_return HostSourceValidation{*reason, std::nullopt, std::move(stage)};
  }
  // An available reply has to carry a well-formed source. Without one this throws and gives no
  // unknown verdict.
  HostSource source = nativeSource(map.get("source"));
  if (source.source.id() != asked.source.id() || source.source.kind() != asked.source.kind()) {
    co_return unknownWithStage("source-identity-mismatch");
  }
  // Catches an owner that was restarted: the same window id with a start time of 1700000000001
  // instead of 1700000000000 does not match. Reading asked.identity is allowed here because a
  // window without one returned at the top.
  if (isWindow && !asked.identity->matches(source.identity)) co_return unknownWithStage("source-identity-mismatch");
  co_return HostSourceValidation{HostSourceValidationReason::available, std::move(source), std::move(stage)};
}

Future<std::vector<RemoteApplication>> listApplicationsOn(MethodChannel channel) {
  const Value reply = co_await channel.invokeMethod("listApplications");
  // The await stands outside the try, so errors of the call itself pass unchanged and only
  // failures in reading the reply get the new code. Their text is kept as the details.
  try {
    co_return readApplications(reply);
  } catch (const FormatException& error) {
    throw PlatformException("application_list_failed", "The desktop returned an invalid app list.",
                            Value(error.message()));
  }
}

Future<std::vector<std::pair<std::string, Bytes>>> appIconsOn(MethodChannel channel, std::vector<std::string> ids) {
  ValueList list;
  list.reserve(ids.size());
  for (auto& id : ids) list.emplace_back(std::move(id));
  Value arguments(ValueMap{{"bundleIds", Value(std::move(list))}});
  const Value reply = co_await channel.invokeMethod("appIcons", std::move(arguments));
  co_return readIcons(reply);
}

Future<HostWindowThumbnail> thumbnailOn(MethodChannel channel, std::string sourceId, std::int64_t width,
                                        std::int64_t height) {
  Value arguments(ValueMap{{"sourceId", Value(std::move(sourceId))},
                           {"maximumPixelWidth", Value(width)},
                           {"maximumPixelHeight", Value(height)}});
  const Value reply = co_await channel.invokeMethod("captureWindowThumbnail", std::move(arguments));
  const ValueMap map = mapOrEmpty(reply);
  const std::int64_t* version = map.get("geometryVersion").ifInt();
  // Geometry is checked before the image, so a reply lacking both reports the geometry. Version 0
  // is accepted; -1 and 1.5 are not.
  if (version == nullptr || *version < 0) {
    throw PlatformException("thumbnail_failed", "The desktop returned invalid window geometry.");
  }
  const Bytes* data = map.get("data").ifBytes();
  if (data == nullptr || data->empty()) {
    throw PlatformException("thumbnail_failed", "The desktop did not return a window thumbnail.");
  }
  co_return HostWindowThumbnail{*version, *data};
}

// The method name is taken by value because callers pass temporaries and return the future while
// the call may be pending. Only the reply value is dropped; an error still reaches the future.
Future<void> callIgnoringReply(MethodChannel channel, std::string method, Value arguments) {
  co_await channel.invokeMethod(method, std::move(arguments));
}

Future<HostSystemStatus> systemStatusOn(MethodChannel channel) {
  const Value reply = co_await channel.invokeMethod("systemStatus");
  co_return HostSystemStatus::fromJson(mapOrEmpty(reply));
}

Future<HostPermissionSnapshot> permissionStatusOn(MethodChannel channel) {
  const Value reply = co_await channel.invokeMethod("permissionStatus");
  co_return HostPermissionSnapshot::fromJson(mapOrEmpty(reply));
}

// Only a real true counts. False can therefore mean a native "no", a null reply or a value of
// another type.
Future<bool> booleanOn(MethodChannel channel, std::string method) {
  const Value reply = co_await channel.invokeMethod(method);
  const bool* value = reply.ifBool();
  co_return value != nullptr && *value;
}

// The length counts bytes, not characters: 512 pass and 513 fail. A NUL inside the text is found
// because the search runs over the stored length.
bool isValidBundleId(const std::string& bundleId) {
  return !isBlank(bundleId) && bundleId.find('\0') == std::string::npos &&
         bundleId.size() <= kMaximumBundleIdBytes;
}

}  // namespace

// The messenger is copied into the first channel and moved into the second. This relies on
// methodChannel_ being declared before eventChannel_, as members are built in declaration order.
PellidorHostBridge::PellidorHostBridge(std::shared_ptr<Messenger> messenger)
    : methodChannel_(messenger, kPellidorHostBridgeChannel),
      eventChannel_(std::move(messenger), kPellidorHostBridgeEventChannel) {}

Future<std::vector<HostSource>> PellidorHostBridge::listSources() { return listSourcesOn(methodChannel_); }

Future<HostSourceValidation> PellidorHostBridge::validateSelectedSource(HostSource source) {
  return validateOn(methodChannel_, std::move(source));
}

Future<std::vector<RemoteApplication>> PellidorHostBridge::listApplications() {
  return listApplicationsOn(methodChannel_);
}

Future<std::vector<std::pair<std::string, Bytes>>> PellidorHostBridge::appIcons(std::vector<std::string> bundleIds) {
  return appIconsOn(methodChannel_, std::move(bundleIds));
}

Future<HostWindowThumbnail> PellidorHostBridge::captureWindowThumbnail(std::string sourceId,
                                                                       std::int64_t maximumPixelWidth,
                                                                       std::int64_t maximumPixelHeight) {
  return thumbnailOn(methodChannel_, std::move(sourceId), maximumPixelWidth, maximumPixelHeight);
}

Future<void> PellidorHostBridge::focusSource(std::string sourceId) {
  return callIgnoringReply(methodChannel_, "focusSource", Value(ValueMap{{"sourceId", Value(std::move(sourceId))}}));
}

Future<void> PellidorHostBridge::openApplication(std::string bundleId) {
  // The error travels in the returned future. A throw here would hit the caller directly, as this
  // function is not a coroutine.
  if (!isValidBundleId(bundleId)) {
    return makeFailedFuture<void>(std::make_exception_ptr(ArgumentError("bundleId: Invalid app identifier")));
  }
  return callIgnoringReply(methodChannel_, "openApplication",
                           Value(ValueMap{{"bundleId", Value(std::move(bundleId))}}));
}

// The message is turned into JSON before this returns, so the referenced object need not outlive
// the call.
Future<void> PellidorHostBridge::injectControl(std::string sourceId, const protocol::ControlMessage& message) {
  return callIgnoringReply(methodChannel_, "injectControl",
                           Value(ValueMap{{"sourceId", Value(std::move(sourceId))},
                                          {"message", Value(message.toJson())}}));
}

Future<void> PellidorHostBridge::releaseRemoteInput() {
  return callIgnoringReply(methodChannel_, "releaseRemoteInput", Value());
}

Future<HostSystemStatus> PellidorHostBridge::systemStatus() { return systemStatusOn(methodChannel_); }

Stream<HostSystemStatus> PellidorHostBridge::systemStatusChanges() {
  // The controller is made once and then kept, which gives later calls the same stream. Its
  // callbacks hold this, so the bridge must outlive the listening.
  if (!statusController_) {
    statusController_ = std::make_unique<StreamController<HostSystemStatus>>([this] { startStatusEvents(); },
                                                                             [this] { stopStatusEvents(); });
  }
  return statusController_->stream();
}

void PellidorHostBridge::startStatusEvents() {
  // The handlers can keep a plain pointer because the controller is not replaced once made.
  StreamController<HostSystemStatus>* controller = statusController_.get();
  statusEvents_ = eventChannel_.receiveBroadcastStream().listen(
      [controller](const Value& event) {
        if (const ValueMap* map = event.ifMap()) {
          controller->add(HostSystemStatus::fromJson(*map));
        } else {
          // The failure is added to the stream instead of thrown, so the subscription goes on and
          // later events still arrive.
          controller->addError(std::make_exception_ptr(
              ProtocolFormatException("system status must be an object", event)));
        }
      },
      [controller](std::exception_ptr error) { controller->addError(std::move(error)); });
}

void PellidorHostBridge::stopStatusEvents() { statusEvents_.cancel(); }

Future<HostPermissionSnapshot> PellidorHostBridge::permissionStatus() { return permissionStatusOn(methodChannel_); }

Future<bool> PellidorHostBridge::booleanMethod(std::string method) {
  return booleanOn(methodChannel_, std::move(method));
}

Future<bool> PellidorHostBridge::requestScreenRecordingPermission() {
  return booleanMethod("requestScreenRecordingPermission");
}

Future<bool> PellidorHostBridge::requestAccessibilityPermission() {
  return booleanMethod("requestAccessibilityPermission");
}

Future<bool> PellidorHostBridge::openScreenRecordingSettings() { return booleanMethod("openScreenRecordingSettings"); }

Future<bool> PellidorHostBridge::openAccessibilitySettings() { return booleanMethod("openAccessibilitySettings"); }

}  // namespace orvane::host
