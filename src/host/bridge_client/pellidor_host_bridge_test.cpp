/*
 * Runs the bridge against a fake native side, joined to it by a pair of messengers, and checks
 * both what is sent and how replies are read. A typical test sets a reply or an error under a
 * method name, calls the bridge, and lets the loop drive the future to its result. It then
 * compares that result, and often the arguments the fake recorded. Many tests walk a table of
 * cases that differ from a valid record in one field, so a failure points at one rule. The closing
 * test needs no channel and checks the record types directly.
 */
#include "host/bridge_client/pellidor_host_bridge.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "core/errors.h"
#include "host/bridge_client/fake/fake_native_host_bridge.h"

namespace orvane::host {
namespace {

using protocol::ControlMessage;
using protocol::ControlType;
using protocol::RemoteSource;

// A complete window whose owner fields all pass. The cases below change one field of it at a time,
// so it has to stay valid.
ValueMap windowRecord(std::string id = "window:7") {
  return ValueMap{{"id", Value(std::move(id))},
                  {"kind", Value("window")},
                  {"name", Value("Notes")},
                  {"bundleId", Value("org.example.notes")},
                  {"frame", Value(ValueMap{{"left", Value(0)}, {"top", Value(0)}, {"width", Value(800)},
                                           {"height", Value(600)}})},
                  {"geometryVersion", Value(3)},
                  {"scaleFactor", Value(1.0)},
                  {"ownerProcessId", Value(4242)},
                  {"ownerStartedAt", Value(1700000000000)}};
}

// The owner fields and the bundle id are taken out so that the listing can keep this record only
// for its kind.
ValueMap displayRecord() {
  ValueMap record = windowRecord("display:1");
  record.set("kind", Value("display"));
  record.remove("ownerProcessId");
  record.remove("ownerStartedAt");
  record.remove("bundleId");
  return record;
}

// A null value removes the key, which lets one table hold both missing and wrong fields. The
// record comes by value, so a shared base record is not changed.
ValueMap with(ValueMap record, std::string key, Value value) {
  if (value.isNull()) {
    record.remove(key);
  } else {
    record.set(std::move(key), std::move(value));
  }
  return record;
}

// Members are destroyed in reverse order: the bridge and the fake go first, then the messengers,
// and the loop last.
struct HostBridgeClient : ::testing::Test {
  FakeLoop loop;
  std::shared_ptr<Messenger> library;
  std::shared_ptr<Messenger> native;
  std::unique_ptr<testing::FakeNativeHostBridge> fake;
  std::unique_ptr<PellidorHostBridge> bridge;

  HostBridgeClient() {
    // The two ends are not interchangeable: the bridge sends on the library end and the fake
    // answers on the native one.
    std::tie(library, native) = Messenger::createPair();
    fake = std::make_unique<testing::FakeNativeHostBridge>(native);
    bridge = std::make_unique<PellidorHostBridge>(library);
  }

  // Gets the window through a real listing, so its identity is the one the client itself builds
  // from the record. If the window were dropped, at(0) would throw.
  HostSource listedWindow() {
    fake->answer("listSources", Value(ValueList{Value(windowRecord())}));
    return loop.resultOf(bridge->listSources()).at(0);
  }

  // Catches PlatformException only. An error of another type leaves this helper and fails the
  // test, which keeps channel errors apart from format errors.
  template <typename T>
  PlatformException channelError(Future<T> future) {
    try {
      loop.resultOf(future);
    } catch (const PlatformException& error) {
      return error;
    }
    // FAIL cannot be used here because it returns without a value, so the failure is recorded and
    // a placeholder error is returned.
    ADD_FAILURE() << "no channel error";
    return PlatformException("none");
  }
};

TEST_F(HostBridgeClient, ListingKeepsDisplaysAndOnlyWindowsWithAUsableOwner) {
  struct Case {
    const char* name;
    ValueMap record;
    bool kept;
  };
  // 2147483648 is one above the largest signed 32-bit number; it is positive, so only the anchor
  // test of the identity can refuse it. The explicit length 12 keeps the NUL and the letters after
  // it in the bundle id.
  const Case cases[] = {
      {"complete window", windowRecord(), true},
      {"no launch time", with(windowRecord(), "ownerStartedAt", Value()), false},
      {"process id 0", with(windowRecord(), "ownerProcessId", Value(0)), false},
      {"process id beyond 32 bits", with(windowRecord(), "ownerProcessId", Value(2147483648LL)), false},
      {"process id as text", with(windowRecord(), "ownerProcessId", Value("4242")), false},
      {"no bundle id", with(windowRecord(), "bundleId", Value()), false},
      {"bundle id with spaces", with(windowRecord(), "bundleId", Value(" org.example.notes")), false},
      {"bundle id with NUL", with(windowRecord(), "bundleId", Value(std::string("org.ex\0ample", 12))), false},
      {"display without identity", displayRecord(), true},
  };
  for (const auto& c : cases) {
    fake->answer("listSources", Value(ValueList{Value(c.record)}));
    auto sources = loop.resultOf(bridge->listSources());
    // A window without a usable owner gives an empty list, not an error.
    EXPECT_EQ(sources.size(), c.kept ? 1u : 0u) << c.name;
  }

  fake->answer("listSources", Value(ValueList{Value(windowRecord()), Value(displayRecord())}));
  auto sources = loop.resultOf(bridge->listSources());
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].identity, (HostSourceIdentity{4242, "org.example.notes", 1700000000000}));
  // The owner is held beside the source and does not appear in the JSON form of the source.
  EXPECT_FALSE(sources[0].source.toJson().contains("ownerProcessId"));
  EXPECT_FALSE(sources[1].identity.has_value());
}

TEST_F(HostBridgeClient, ListingFailsOnANullReplyOrABadRecord) {
  fake->answer("listSources", Value());
  EXPECT_EQ(channelError(bridge->listSources()).code(), "source_list_failed");

  // The first record is valid and the second is plain text. The call fails as a whole and does not
  // return the display alone.
  fake->answer("listSources", Value(ValueList{Value(displayRecord()), Value("window:1")}));
  try {
    loop.resultOf(bridge->listSources());
    FAIL();
  } catch (const ProtocolFormatException& error) {
    EXPECT_EQ(error.message(), "source must be an object");
  }
  // Here the owner is fine but the source itself is malformed, so the record throws where a
  // missing owner would only be skipped.
  fake->answer("listSources", Value(ValueList{Value(with(windowRecord(), "geometryVersion", Value(-1)))}));
  EXPECT_THROW(loop.resultOf(bridge->listSources()), ProtocolFormatException);

  // An error raised by the native side must keep its code and its details on the way through the
  // client.
  fake->fail("listSources", "system_unavailable", "locked", Value(ValueMap{{"reason", Value("screen-locked")}}));
  auto error = channelError(bridge->listSources());
  EXPECT_EQ(error.code(), "system_unavailable");
  EXPECT_EQ(error.details(), Value(ValueMap{{"reason", Value("screen-locked")}}));
}

TEST_F(HostBridgeClient, ValidationSendsTheOwnerAndChecksTheReply) {
  const HostSource asked = listedWindow();
  const ValueMap sameWindow = windowRecord();
  struct Case {
    const char* name;
    Value reply;
    HostSourceValidationReason reason;
    std::optional<std::string> stage;
    bool hasSource;
  };
  // The cases follow the order of checks in the client: reason first, then stage, then the
  // returned source. The last three are reported as available by the native side, yet end as
  // unknown because the start time, the window id or the owner differs from what was asked.
  const Case cases[] = {
      {"available", Value(ValueMap{{"reason", Value("available")}, {"validationStage", Value("complete")},
                                   {"source", Value(sameWindow)}}),
       HostSourceValidationReason::available, "complete", true},
      {"closed without stage", Value(ValueMap{{"reason", Value("closed")}}), HostSourceValidationReason::closed,
       std::nullopt, false},
      {"minimized at a known stage",
       Value(ValueMap{{"reason", Value("minimized")}, {"validationStage", Value("ax-minimized")}}),
       HostSourceValidationReason::minimized, "ax-minimized", false},
      {"stage outside the accepted ones",
       Value(ValueMap{{"reason", Value("identityChanged")}, {"validationStage", Value("somewhere")}}),
       HostSourceValidationReason::identityChanged, "unknown", false},
      {"reason in other letter case", Value(ValueMap{{"reason", Value("Closed")}}),
       HostSourceValidationReason::unknown, "native-result", false},
      {"null reply", Value(), HostSourceValidationReason::unknown, "native-result", false},
      {"owner relaunched",
       Value(ValueMap{{"reason", Value("available")}, {"validationStage", Value("complete")},
                      {"source", Value(with(sameWindow, "ownerStartedAt", Value(1700000000001)))}}),
       HostSourceValidationReason::unknown, "source-identity-mismatch", false},
      {"other window", Value(ValueMap{{"reason", Value("available")}, {"source", Value(windowRecord("window:8"))}}),
       HostSourceValidationReason::unknown, "source-identity-mismatch", false},
      {"owner identity missing in reply",
       Value(ValueMap{{"reason", Value("available")}, {"source", Value(with(sameWindow, "ownerProcessId", Value()))}}),
       HostSourceValidationReason::unknown, "source-identity-mismatch", false},
  };
  for (const auto& c : cases) {
    fake->answer("validateSelectedSource", c.reply);
    auto result = loop.resultOf(bridge->validateSelectedSource(asked));
    EXPECT_EQ(result.reason, c.reason) << c.name;
    EXPECT_EQ(result.validationStage, c.stage) << c.name;
    // A source is handed back only with an available verdict, also when the reply did carry one
    // that failed the comparison.
    EXPECT_EQ(result.source.has_value(), c.hasSource) << c.name;
  }
  // Each case asks about the same window, so looking at the last call is enough. The request names
  // the bundle "ownerBundleId", while a source record names it "bundleId".
  EXPECT_EQ(fake->callsOf("validateSelectedSource").back().arguments,
            Value(ValueMap{{"sourceId", Value("window:7")},
                           {"ownerProcessId", Value(4242)},
                           {"ownerBundleId", Value("org.example.notes")},
                           {"ownerStartedAt", Value(1700000000000)}}));

  // Available without a source is a malformed reply and throws, unlike a well-formed source that
  // differs, which gives a verdict.
  fake->answer("validateSelectedSource", Value(ValueMap{{"reason", Value("available")}}));
  EXPECT_THROW(loop.resultOf(bridge->validateSelectedSource(asked)), ProtocolFormatException);
}

TEST_F(HostBridgeClient, AWindowWithoutIdentityIsAnsweredWithoutAsking) {
  // The record does hold owner fields, but building the HostSource by hand leaves its identity
  // empty, and that is the field the client looks at.
  HostSource bare{RemoteSource::fromJson(windowRecord()), std::nullopt};
  auto result = loop.resultOf(bridge->validateSelectedSource(bare));
  EXPECT_EQ(result.reason, HostSourceValidationReason::unknown);
  EXPECT_EQ(result.validationStage, "source-identity-missing");
  // The empty call list shows that the answer was given before anything was sent.
  EXPECT_TRUE(fake->calls().empty());
}

// The index keeps the identifiers distinct. Even entries are running and odd ones are not, so app0
// runs and app1 does not.
ValueList applications(int count) {
  ValueList list;
  for (int i = 0; i < count; ++i) {
    list.emplace_back(ValueMap{{"bundleId", Value("org.example.app" + std::to_string(i))},
                               {"name", Value("App " + std::to_string(i))},
                               {"isRunning", Value(i % 2 == 0)}});
  }
  return list;
}

TEST_F(HostBridgeClient, ApplicationListsAreCappedAndDistinct) {
  // 257 is written out as the largest accepted size, so a change of the constant in the header
  // makes this test fail.
  fake->answer("listApplications", Value(applications(257)));
  auto list = loop.resultOf(bridge->listApplications());
  ASSERT_EQ(list.size(), 257u);
  EXPECT_EQ(list[1].bundleId(), "org.example.app1");
  EXPECT_FALSE(list[1].isRunning());

  ValueList duplicate = applications(2);
  // Three entries, of which the first and the last share an identifier.
  duplicate.push_back(duplicate[0]);
  ValueList longName = applications(1);
  longName[0].asMap().set("name", Value(std::string(513, 'a')));
  ValueList notAMap = applications(1);
  notAMap.emplace_back("org.example.other");
  struct Case {
    const char* name;
    Value reply;
    std::string details;
  };
  // The two replies that are not lists share the size message with the list that is too long. The
  // other three messages come from reading the entries.
  const Case cases[] = {
      {"258 entries", Value(applications(258)), "Invalid local app directory size"},
      {"not a list", Value(ValueMap{}), "Invalid local app directory size"},
      {"null", Value(), "Invalid local app directory size"},
      {"duplicate", Value(duplicate), "Duplicate application identifier"},
      {"name too long", Value(longName), "name exceeds the maximum UTF-8 size"},
      {"entry not a map", Value(notAMap), "application must be an object"},
  };
  for (const auto& c : cases) {
    fake->answer("listApplications", c.reply);
    auto error = channelError(bridge->listApplications());
    EXPECT_EQ(error.code(), "application_list_failed") << c.name;
    EXPECT_EQ(error.platformMessage(), "The desktop returned an invalid app list.") << c.name;
    // The code and the text are the same for all cases; only the details tell which check refused
    // the reply.
    EXPECT_EQ(error.details(), Value(c.details)) << c.name;
  }
}

TEST_F(HostBridgeClient, ThumbnailRepliesAreChecked) {
  // The client checks only that there are bytes, not what they hold, so three are enough.
  const Bytes jpeg{0xff, 0xd8, 0xff};
  fake->answer("captureWindowThumbnail", Value(ValueMap{{"geometryVersion", Value(4)}, {"data", Value(jpeg)}}));
  auto thumbnail = loop.resultOf(bridge->captureWindowThumbnail("window:7", 360, 240));
  EXPECT_EQ(thumbnail.geometryVersion, 4);
  EXPECT_EQ(thumbnail.data, jpeg);
  EXPECT_EQ(fake->calls().back().arguments,
            Value(ValueMap{{"sourceId", Value("window:7")},
                           {"maximumPixelWidth", Value(360)},
                           {"maximumPixelHeight", Value(240)}}));

  const std::string geometry = "The desktop returned invalid window geometry.";
  const std::string missing = "The desktop did not return a window thumbnail.";
  struct Case {
    Value reply;
    std::string message;
  };
  // The null reply reads as an empty map and fails on the geometry, which is checked first. The
  // last two have a good version, so they get as far as the image: one is empty, the other is
  // text.
  const Case cases[] = {
      {Value(), geometry},
      {Value(ValueMap{{"geometryVersion", Value(-1)}, {"data", Value(jpeg)}}), geometry},
      {Value(ValueMap{{"geometryVersion", Value(1.5)}, {"data", Value(jpeg)}}), geometry},
      {Value(ValueMap{{"geometryVersion", Value(1)}, {"data", Value(Bytes{})}}), missing},
      {Value(ValueMap{{"geometryVersion", Value(1)}, {"data", Value("abc")}}), missing},
  };
  for (const auto& c : cases) {
    fake->answer("captureWindowThumbnail", c.reply);
    auto error = channelError(bridge->captureWindowThumbnail("window:7", 360, 240));
    EXPECT_EQ(error.code(), "thumbnail_failed");
    EXPECT_EQ(error.platformMessage(), c.message);
  }
}

TEST_F(HostBridgeClient, OpenApplicationRefusesBadIdentifiersBeforeSending) {
  // Exactly the accepted maximum; the case with one more letter has 513 bytes and is refused.
  const std::string limit(512, 'a');
  struct Case {
    std::string bundleId;
    bool sent;
  };
  const Case cases[] = {
      {"org.example.notes", true}, {limit, true}, {limit + "a", false},
      {" \t", false},              {"", false},   {std::string("org\0x", 5), false},
  };
  for (const auto& c : cases) {
    // Clearing the record for each case makes both the count of one and the empty list speak of
    // this case alone.
    fake->clearCalls();
    // The call itself does not throw for a bad identifier. The error shows up only when the future
    // is resolved below.
    auto opened = bridge->openApplication(c.bundleId);
    if (c.sent) {
      loop.resultOf(opened);
      ASSERT_EQ(fake->calls().size(), 1u);
      EXPECT_EQ(fake->calls()[0].arguments, Value(ValueMap{{"bundleId", Value(c.bundleId)}}));
    } else {
      EXPECT_THROW(loop.resultOf(opened), ArgumentError);
      EXPECT_TRUE(fake->calls().empty());
    }
  }
}

TEST_F(HostBridgeClient, StatusPermissionsAndBooleansDegradeOnNullReplies) {
  // No reply has been set up yet, so these four calls show the fallbacks: unavailable for an
  // unknown reason, a default snapshot, false, and no icons.
  EXPECT_EQ(loop.resultOf(bridge->systemStatus()), HostSystemStatus::unavailable(HostSystemBlockReason::unknown));
  EXPECT_EQ(loop.resultOf(bridge->permissionStatus()), HostPermissionSnapshot{});
  EXPECT_FALSE(loop.resultOf(bridge->requestScreenRecordingPermission()));
  EXPECT_TRUE(loop.resultOf(bridge->appIcons({"a"})).empty());

  // The reason is ignored when available is true, so "power-off" leaves no trace in the result.
  fake->answer("systemStatus", Value(ValueMap{{"available", Value(true)}, {"reason", Value("power-off")}}));
  EXPECT_EQ(loop.resultOf(bridge->systemStatus()), HostSystemStatus::availableNow());
  fake->answer("systemStatus", Value(ValueMap{{"available", Value(false)}, {"reason", Value("screens-sleep")}}));
  EXPECT_EQ(loop.resultOf(bridge->systemStatus()), HostSystemStatus::unavailable(HostSystemBlockReason::screensSleep));
  // State texts are matched with their letter case: "granted" is understood, while "Denied"
  // becomes unknown.
  fake->answer("permissionStatus",
               Value(ValueMap{{"screenRecording", Value("granted")}, {"accessibility", Value("Denied")}}));
  EXPECT_EQ(loop.resultOf(bridge->permissionStatus()),
            (HostPermissionSnapshot{HostPermissionState::granted, HostPermissionState::unknown}));
  fake->answer("openAccessibilitySettings", Value(true));
  EXPECT_TRUE(loop.resultOf(bridge->openAccessibilitySettings()));

  fake->answer("appIcons", Value(ValueMap{{"a", Value(Bytes{1, 2})}, {"b", Value("not bytes")}, {"c", Value(Bytes{3})}}));
  // The entry for b is text and is skipped without failing the others, though the request still
  // named all three.
  auto icons = loop.resultOf(bridge->appIcons({"a", "b", "c"}));
  ASSERT_EQ(icons.size(), 2u);
  EXPECT_EQ(icons[0].first, "a");
  EXPECT_EQ(icons[1].first, "c");
  EXPECT_EQ(fake->calls().back().arguments,
            Value(ValueMap{{"bundleIds", Value(ValueList{Value("a"), Value("b"), Value("c")})}}));
}

TEST_F(HostBridgeClient, ControlMessagesTravelInTheirWireForm) {
  ControlMessage message(5, 2, ControlType::keyDown, ValueMap{{"keyCode", Value(12)}});
  loop.resultOf(bridge->injectControl("window:7", message));
  EXPECT_EQ(fake->calls().back().arguments,
            Value(ValueMap{{"sourceId", Value("window:7")}, {"message", Value(message.toJson())}}));
  // The reply of this call is ignored, but its error is not: the native code must still reach the
  // caller.
  fake->fail("injectControl", "geometry_changed", "moved", Value(ValueMap{{"geometryVersion", Value(9)}}));
  EXPECT_EQ(channelError(bridge->injectControl("window:7", message)).code(), "geometry_changed");
}

TEST_F(HostBridgeClient, StatusEventsKeepTheStreamOpenAfterAnInvalidEvent) {
  auto stream = bridge->systemStatusChanges();
  std::vector<HostSystemStatus> statuses;
  std::vector<std::string> errors;
  auto subscription = stream.listen([&](const HostSystemStatus& status) { statuses.push_back(status); },
                                    [&](std::exception_ptr error) { errors.push_back(errorTextOf(error)); });
  // The request to listen reaches the fake only once the loop has run, so the check has to wait
  // for it.
  loop.runUntilIdle();
  ASSERT_TRUE(fake->listening());

  // Two of the four events are maps and become statuses; the text and the null become errors. The
  // last valid one follows both bad ones, which shows that the stream stayed open.
  fake->emitStatus(Value(ValueMap{{"available", Value(false)}}));
  fake->emitStatus(Value("garbage"));
  fake->emitStatus(Value());
  fake->emitStatus(Value(ValueMap{{"available", Value(false)}, {"reason", Value("screen-locked")}}));
  loop.runUntilIdle();
  ASSERT_EQ(statuses.size(), 2u);
  // The first event gave no reason, which reads as unknown.
  EXPECT_EQ(statuses[0], HostSystemStatus::unavailable(HostSystemBlockReason::unknown));
  EXPECT_EQ(statuses[1], HostSystemStatus::unavailable(HostSystemBlockReason::screenLocked));
  EXPECT_EQ(errors.size(), 2u);

  // Another call gives the same stream: a second listener does not listen again natively.
  auto second = bridge->systemStatusChanges().listen([](const HostSystemStatus&) {});
  loop.runUntilIdle();
  EXPECT_EQ(fake->listenCount(), 1);
  // Both listeners are cancelled before the check that the native sending has stopped, since they
  // share one native subscription.
  subscription.cancel();
  second.cancel();
  loop.runUntilIdle();
  EXPECT_FALSE(fake->listening());
}

TEST(HostBridgeRecords, EnumerationTextsAndIdentityRules) {
  EXPECT_EQ(toString(HostSystemBlockReason::powerOff), "HostSystemBlockReason.powerOff");
  // Wire texts are case-sensitive: "screen-locked" is understood in the events above, but this
  // spelling is not.
  EXPECT_EQ(hostSystemBlockReasonFromWire(Value("Screen-Locked")), HostSystemBlockReason::unknown);
  // The number 1 is the smallest that still counts as positive, both for the process id and for
  // the start time.
  HostSourceIdentity identity{1, "org.example", 1};
  EXPECT_TRUE(identity.isUsableCaptureAnchor());
  EXPECT_FALSE(identity.matches(std::nullopt));
  // The process id and the bundle agree and only the start time differs, 1 against 2. That is
  // enough to refuse the match, so a process id used again by a later launch is not taken for the
  // same owner.
  EXPECT_FALSE(identity.matches(HostSourceIdentity{1, "org.example", 2}));
  EXPECT_TRUE(identity.matches(identity));
}

}  // namespace
}  // namespace orvane::host
