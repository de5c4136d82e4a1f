// The host bridge client's reading of the native side's replies: the first
// line names the call, the next line is the native reply as JSON (for the
// status events, every further line is one event). JSON has no bytes, so an
// object {"$bytes": text} stands for the bytes of its text.
#include <functional>
#include <map>

#include "fuzz_async.h"
#include "host/bridge_client/fake/fake_native_host_bridge.h"
#include "host/bridge_client/pellidor_host_bridge.h"
#include "scripted_input.h"

namespace {

using orvane::FakeLoop;
using orvane::PlatformException;
using orvane::ProtocolFormatException;
using orvane::Value;
using orvane::ValueList;
using orvane::ValueMap;
using orvane::fuzz::require;
using orvane::fuzz::succeeded;
using orvane::host::HostSource;
using orvane::host::HostSourceIdentity;
using orvane::host::HostSourceValidationReason;
using orvane::host::PellidorHostBridge;
using orvane::protocol::RemoteSource;
using orvane::protocol::RemoteSourceKind;
using NativeSide = orvane::host::testing::FakeNativeHostBridge;

// Rebuilds maps and lists recursively, so a bytes marker is found at any depth. Only a map with
// the single key "$bytes" and a string value is converted: {"$bytes": "ab"} becomes the two bytes
// 0x61 0x62, while {"$bytes": 5} and {"$bytes": "ab", "x": 1} stay maps.
Value channelValue(const Value& json) {
  if (const ValueMap* map = json.ifMap()) {
    const std::string* text = map->size() == 1 ? map->get("$bytes").ifString() : nullptr;
    if (text) return Value(orvane::Bytes(text->begin(), text->end()));
    ValueMap converted;
    for (const auto& [key, value] : *map) converted.append(key, channelValue(value));
    return Value(std::move(converted));
  }
  if (const ValueList* list = json.ifList()) {
    ValueList converted;
    for (const Value& value : *list) converted.push_back(channelValue(value));
    return Value(std::move(converted));
  }
  return json;
}

// A window as the listing reported it, with its owner, and a display.
HostSource askedSource(RemoteSourceKind kind) {
  const bool window = kind == RemoteSourceKind::window;
  ValueMap record{{"id", Value(window ? "window:7" : "display:1")},
                  {"kind", Value(window ? "window" : "display")},
                  {"name", Value("Notes")},
                  {"frame", Value(ValueMap{{"left", Value(0)}, {"top", Value(0)}, {"width", Value(800)},
                                           {"height", Value(600)}})},
                  {"geometryVersion", Value(3)},
                  {"scaleFactor", Value(1.0)}};
  // A display leaves before bundleId is set and carries no identity, so validate() then requires
  // an available answer to have none either.
  if (!window) return HostSource{RemoteSource::fromJson(record), std::nullopt};
  record.set("bundleId", Value("org.example.notes"));
  return HostSource{RemoteSource::fromJson(record), HostSourceIdentity{4242, "org.example.notes", 1700000000000}};
}

// Holds references only: the objects belong to LLVMFuzzerTestOneInput and outlive the one call
// made with them. The replies are never empty here, which is what allows the functions below to
// use front().
struct Bridge {
  FakeLoop& loop;
  NativeSide& native;
  PellidorHostBridge& client;
  const std::vector<Value>& replies;
};

// The native answer is set before the client calls, because succeeded() runs the loop until idle
// and then requires the call to be settled. Either listed exception ends the check quietly;
// another type is rethrown.
void listSources(Bridge& bridge) {
  bridge.native.answer("listSources", bridge.replies.front());
  const auto call = bridge.client.listSources();
  if (!succeeded<PlatformException, ProtocolFormatException>(bridge.loop, call)) return;
  for (const HostSource& source : call.get()) {
    // A display passes whatever its identity; any other source must carry one that is usable as a
    // capture anchor.
    require(source.source.kind() == RemoteSourceKind::display ||
            (source.identity && source.identity->isUsableCaptureAnchor()));
  }
}

void validate(Bridge& bridge, RemoteSourceKind kind) {
  bridge.native.answer("validateSelectedSource", bridge.replies.front());
  const HostSource asked = askedSource(kind);
  const auto call = bridge.client.validateSelectedSource(asked);
  // PlatformException is not among the refusals here, unlike in listSources, so one that reaches
  // the caller is a finding.
  if (!succeeded<ProtocolFormatException>(bridge.loop, call)) return;
  const auto validation = call.get();
  const bool available = validation.reason == HostSourceValidationReason::available;
  // Checks both directions: an available answer without a source aborts, and so does a source
  // beside any other reason.
  require(validation.source.has_value() == available);
  if (available) {
    // The id and the whole optional identity must be those asked about, so a reply describing
    // another window cannot pass as available.
    require(validation.source->source.id() == asked.source.id() && asked.identity == validation.source->identity);
  }
}

void listApplications(Bridge& bridge) {
  bridge.native.answer("listApplications", bridge.replies.front());
  const auto call = bridge.client.listApplications();
  if (!succeeded<PlatformException>(bridge.loop, call)) return;
  require(call.get().size() <= orvane::host::kMaximumApplicationCount);
}

void appIcons(Bridge& bridge) {
  bridge.native.answer("appIcons", bridge.replies.front());
  const auto call = bridge.client.appIcons({"org.example.notes"});
  // With no refusals given, settledWithin rethrows any failure, so whatever the native side
  // replies, this call has to succeed.
  require(succeeded<>(bridge.loop, call));
}

void thumbnail(Bridge& bridge) {
  bridge.native.answer("captureWindowThumbnail", bridge.replies.front());
  const auto call = bridge.client.captureWindowThumbnail("window:7", 360, 240);
  if (!succeeded<PlatformException>(bridge.loop, call)) return;
  require(call.get().geometryVersion >= 0 && !call.get().data.empty());
}

void systemStatus(Bridge& bridge) {
  bridge.native.answer("systemStatus", bridge.replies.front());
  const auto call = bridge.client.systemStatus();
  require(succeeded<>(bridge.loop, call));
  // Comparing the two booleans with != acts as an exclusive or: available without a reason passes,
  // as does unavailable with one, while both or neither aborts.
  require(call.get().available != call.get().reason.has_value());
}

void permissionStatus(Bridge& bridge) {
  bridge.native.answer("permissionStatus", bridge.replies.front());
  require(succeeded<>(bridge.loop, bridge.client.permissionStatus()));
}

void permissionRequest(Bridge& bridge) {
  bridge.native.answer("requestScreenRecordingPermission", bridge.replies.front());
  require(succeeded<>(bridge.loop, bridge.client.requestScreenRecordingPermission()));
}

// Each reply is one availability event; a malformed one is an error of the
// stream, which stays open for the next.
void statusEvents(Bridge& bridge) {
  // Both callbacks capture this counter by reference, and the subscription is declared after it,
  // so the counter is still alive when the subscription is destroyed.
  std::size_t received = 0;
  auto subscription = bridge.client.systemStatusChanges().listen(
      [&received](const orvane::host::HostSystemStatus& status) {
        require(status.available != status.reason.has_value());
        ++received;
      },
      [&received](std::exception_ptr error) {
        orvane::fuzz::requireOneOf<ProtocolFormatException>(error);
        ++received;
      });
  // Lets the work that listen() queued on the loop finish before the first event is emitted; the
  // second run below delivers the events before they are counted.
  bridge.loop.runUntilIdle();
  for (const Value& event : bridge.replies) bridge.native.emitStatus(event);
  bridge.loop.runUntilIdle();
  // A status and a ProtocolFormatException each add one, so three replies with a malformed second
  // must still give 3. A lost event, a doubled one or a stream that ended at the error breaks the
  // equality.
  require(received == bridge.replies.size());
}

// Built once, on first use, and shared by all inputs. The keys are the names an input's first line
// may hold, so renaming one makes existing inputs with the old name end without a check.
const std::map<std::string, std::function<void(Bridge&)>, std::less<>>& calls() {
  static const std::map<std::string, std::function<void(Bridge&)>, std::less<>> calls{
      {"listSources", listSources},
      {"validateWindow", [](Bridge& bridge) { validate(bridge, RemoteSourceKind::window); }},
      {"validateDisplay", [](Bridge& bridge) { validate(bridge, RemoteSourceKind::display); }},
      {"listApplications", listApplications},
      {"appIcons", appIcons},
      {"thumbnail", thumbnail},
      {"systemStatus", systemStatus},
      {"permissionStatus", permissionStatus},
      {"permissionRequest", permissionRequest},
      {"statusEvents", statusEvents},
  };
  return calls;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto script = orvane::fuzz::scriptOf(data, size);
  const auto call = calls().find(script.call);
  if (call == calls().end()) {
    return 0;
  }
  std::vector<Value> replies;
  for (const std::string& line : script.answers) {
    // The temporary buffer lives until the end of this statement, so the view stays valid for the
    // whole decode.
    const auto json = orvane::fuzz::decodeJson(orvane::fuzz::ExactBuffer(line).view());
    // One line that is not JSON drops the whole input, even when the lines before it were decoded.
    if (!json) return 0;
    replies.push_back(channelValue(*json));
  }
  // The functions in the table read replies.front(), which would be undefined on an empty vector.
  if (replies.empty()) {
    return 0;
  }
  // Destruction runs in reverse order of declaration: the client and the native side go first,
  // then the pair of endpoints, and the loop last.
  orvane::fuzz::FuzzLoop loop;
  auto [library, nativeEndpoint] = orvane::Messenger::createPair();
  NativeSide native(nativeEndpoint);
  PellidorHostBridge client(library);
  Bridge bridge{*loop, native, client, replies};
  call->second(bridge);
  return 0;
}
