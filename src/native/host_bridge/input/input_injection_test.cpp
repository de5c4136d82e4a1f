/*
 * Sends control messages through injectControl and releaseInputHeldState and compares the events
 * recorded by the fixture's desktop with the expected ones. A message carries a source id, a type,
 * a payload and a geometry version, and it is injected with a generation, which a release raises
 * so that older messages post nothing. Held buttons and keys live in the bridge core between
 * calls, so the order of messages matters within a test: an up posts only after its down. Refusals
 * are checked twice, by the kind or text of the error and by the number of posted events staying
 * the same.
 */
#include "native/host_bridge/input/input_injection.h"

#include <gtest/gtest.h>

#include "native/host_bridge/sources/source_validation.h"
#include "native/host_bridge/testing/bridge_test_support.h"

namespace orvane::native {
namespace {

constexpr std::uint32_t kShiftL = 0xffe1;
constexpr std::uint32_t kControlL = 0xffe3;
constexpr std::uint32_t kReturn = 0xff0d;
constexpr std::uint32_t kTab = 0xff09;

// Starts each test with the editor window present, which the messages address as "window:7". The
// expected points below follow from its frame, which begins at (100, 50) and measures 1920 by
// 1000.
class InputInjectionTest : public BridgeFixture {
 protected:
  InputInjectionTest() { addEditor(); }

  // Reads the generation at the moment of the call, so the message counts as received after any
  // earlier release. Tests of late messages call injectControl themselves with a generation they
  // saved before.
  void inject(const Value& arguments) { injectControl(core, arguments, core.state.generation()); }

  // Yields the text of the error, for the cases where several failures can only be told apart by
  // their wording.
  std::string failure(const Value& arguments) {
    return bridgeErrorOf([&] { inject(arguments); }).message();
  }

  template <typename T>
  T lastPosted() {
    // std::get throws when the newest event is of another kind, so a test that expects a key event
    // cannot pass on a mouse event.
    auto events = desktop.posted();
    EXPECT_FALSE(events.empty());
    return std::get<T>(events.back());
  }
};

TEST(NormalizedLocationTest, MapsIntoTheFrameAndStaysInside) {
  // The frame does not start at x = 0, so a result that left out the origin would show: 0.5 gives
  // 100 + 0.5 * 1920 = 1060.
  Rect frame{100, 0, 1920, 1080};
  EXPECT_EQ(globalPointForNormalizedLocation(0, 0, frame)->x, 100);
  EXPECT_EQ(globalPointForNormalizedLocation(0.5, 0, frame)->x, 1060);
  // The far corner stays one point inside, at 100 + 1920 - 1 = 2019 and 1080 - 1 = 1079, because
  // 2020 and 1080 already lie past the frame.
  EXPECT_EQ(globalPointForNormalizedLocation(1, 1, frame), (Point{2019, 1079}));
  // In a frame one point wide, a full point back from the edge would be the opposite edge, so the
  // middle is expected.
  EXPECT_EQ(globalPointForNormalizedLocation(1, 0, Rect{0, 0, 1, 10})->x, 0.5);
  // An empty or infinite frame and a coordinate that is not a number give no point at all, rather
  // than a clamped one.
  EXPECT_EQ(globalPointForNormalizedLocation(0.5, 0.5, Rect{0, 0, 0, 10}), std::nullopt);
  EXPECT_EQ(globalPointForNormalizedLocation(0.5, 0.5, Rect{0, 0, INFINITY, 10}), std::nullopt);
  EXPECT_EQ(globalPointForNormalizedLocation(NAN, 0.5, frame), std::nullopt);
}

TEST(InputHelpersTest, ScrollDeltasRoundHalfAwayAndModifiersMapBits) {
  EXPECT_EQ(roundedScrollDelta(2.5), 3);
  EXPECT_EQ(roundedScrollDelta(-2.5), -3);
  // Just past the limit of 10000 the delta is refused, not clamped to it.
  EXPECT_EQ(roundedScrollDelta(10000.5), std::nullopt);
  EXPECT_EQ(modifierFlags(3), kModifierShift | kModifierControl);
  // 32 is the first bit above the five known ones (1, 2, 4, 8 and 16, together 31), and an unknown
  // bit adds no flag.
  EXPECT_EQ(modifierFlags(32), 0u);
  EXPECT_EQ(modifierFlags(31),
            kModifierShift | kModifierControl | kModifierOption | kModifierCommand | kModifierCapsLock);
}

TEST_F(InputInjectionTest, PointerMessagesPostTheirEventKinds) {
  // The rows depend on their order: the up of button 2 posts only because the row before it
  // pressed that button. A move takes the dragged kind only with "dragging" set, and a button
  // given as the string "2" counts as absent, which means the left button.
  struct Case {
    const char* type;
    ValueMap payload;
    MouseEventType expected;
    int click;
  } cases[] = {
      {"pointer.down", {{"x", Value(0.25)}, {"y", Value(0.5)}}, MouseEventType::leftDown, 1},
      {"pointer.down", {{"x", Value(0.25)}, {"y", Value(0.5)}, {"button", Value(2)}}, MouseEventType::otherDown, 1},
      {"pointer.up", {{"x", Value(0.25)}, {"y", Value(0.5)}, {"button", Value(2)}}, MouseEventType::otherUp, 1},
      {"pointer.move", {{"x", Value(0)}, {"y", Value(1)}, {"button", Value(1)}, {"dragging", Value(true)}},
       MouseEventType::rightDragged, 0},
      {"pointer.move", {{"x", Value(0)}, {"y", Value(1)}, {"button", Value(1)}}, MouseEventType::moved, 0},
      {"pointer.down", {{"x", Value(0)}, {"y", Value(0)}, {"button", Value("2")}}, MouseEventType::leftDown, 1},
  };
  for (const auto& c : cases) {
    inject(control("window:7", c.type, c.payload));
    auto event = lastPosted<MouseEvent>();
    EXPECT_EQ(event.type, c.expected) << c.type;
    EXPECT_EQ(event.clickState, c.click) << c.type;
  }
  inject(control("window:7", "pointer.down", {{"x", Value(0.25)}, {"y", Value(0.5)}}));
  // 0.25 of the width 1920 is 480 and 0.5 of the height 1000 is 500, added to the window's origin.
  EXPECT_EQ(lastPosted<MouseEvent>().location, (Point{100 + 480, 50 + 500}));
}

TEST_F(InputInjectionTest, MalformedPayloadsFailWithTheirTexts) {
  // The numeric rows sit just outside their limits: 1.0001 for a coordinate, 3 and -1 for a
  // button, 65536 for a key code and 4097 bytes of text. A missing coordinate gives the same text
  // as one out of range.
  struct Case {
    const char* type;
    ValueMap payload;
    const char* text;
  } cases[] = {
      {"pointer.move", {{"x", Value(1.0001)}, {"y", Value(0)}}, "Pointer coordinates must be within 0...1"},
      {"pointer.move", {{"x", Value(0.5)}}, "Pointer coordinates must be within 0...1"},
      {"pointer.move", {{"x", Value(NAN)}, {"y", Value(0)}}, "Pointer coordinates must be within 0...1"},
      {"pointer.down", {{"x", Value(0)}, {"y", Value(0)}, {"button", Value(3)}}, "Pointer button must be 0, 1, or 2"},
      {"pointer.down", {{"x", Value(0)}, {"y", Value(0)}, {"button", Value(-1)}}, "Pointer button must be 0, 1, or 2"},
      {"pointer.scroll", {{"deltaX", Value(10000.5)}, {"deltaY", Value(0)}},
       "Scroll deltas must be finite and within the supported range"},
      {"pointer.scroll", {{"deltaX", Value(1)}, {"deltaY", Value(1)}, {"x", Value(0.5)}},
       "Scroll coordinates must both be within 0...1"},
      {"pointer.scroll", {{"deltaX", Value(1)}, {"deltaY", Value(1)}, {"x", Value(true)}, {"y", Value(0.5)}},
       "Scroll coordinates must both be within 0...1"},
      {"key.down", {{"keyCode", Value(65536)}}, "keyCode must fit the macOS virtual-key range"},
      {"key.down", {{"keyCode", Value(-1)}}, "keyCode must fit the macOS virtual-key range"},
      {"text.insert", {{"text", Value("")}}, "text is required"},
      {"text.insert", {{"text", Value(std::string(4097, 'a'))}}, "text exceeds the supported size"},
      {"gesture.pinch", {}, "Unsupported control type gesture.pinch"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(control("window:7", c.type, c.payload)), c.text) << c.type;
  // The payload is empty here as well, yet the unknown source is what gets reported, so the source
  // is looked up before the payload is judged.
  EXPECT_EQ(failure(control("screen:1", "pointer.move", {})), "Unknown source id");
  EXPECT_EQ(failure(Value(ValueMap{{"sourceId", Value("window:7")}})),
            "sourceId, type, geometryVersion and payload are required");
  // Covers all the failures above at once: none of them may have posted an event before failing.
  EXPECT_TRUE(desktop.posted().empty());
}

TEST_F(InputInjectionTest, ScrollKeyAndTextEvents) {
  inject(control("window:7", "pointer.scroll", {{"deltaX", Value(-2.5)}, {"deltaY", Value(2.5)}}));
  // The event holds the vertical delta first, so deltaY 2.5 becomes 3 and deltaX -2.5 becomes -3.
  // Without coordinates the scroll goes to the middle of the window.
  EXPECT_EQ(lastPosted<ScrollEvent>(), (ScrollEvent{3, -3, Point{100 + 960, 50 + 500}, "window:7"}));
  inject(control("window:7", "key.down", {{"keyCode", Value(0)}, {"modifiers", Value(1)}}));
  // The list in a key event names the modifier keys that go down or up together with the key, here
  // the Shift asked for by modifier bit 1.
  EXPECT_EQ(lastPosted<KeyEvent>(), (KeyEvent{true, 'a', {kShiftL}}));
  inject(control("window:7", "key.down", {{"keyCode", Value(36)}}));
  inject(control("window:7", "key.up", {{"keyCode", Value(36)}}));
  EXPECT_EQ(lastPosted<KeyEvent>(), (KeyEvent{false, kReturn, {}}));
  inject(control("window:7", "text.insert", {{"text", Value(" ")}}));
  EXPECT_EQ(lastPosted<TypedCharacter>(), (TypedCharacter{' ', ' ', {}}));
  std::size_t before = desktop.posted().size();
  // 4096 is the longest text accepted, one byte below the refused length above, and it yields one
  // event per character.
  inject(control("window:7", "text.insert", {{"text", Value(std::string(4096, 'b'))}}));
  EXPECT_EQ(desktop.posted().size(), before + 4096);
  // 65535 is a valid code that no key carries.
  EXPECT_EQ(bridgeErrorOf([&] { inject(control("window:7", "key.down", {{"keyCode", Value(65535)}})); }).kind(),
            BridgeError::Kind::eventCreationFailed);
}

TEST_F(InputInjectionTest, StaleGeometryWinsOverPayloadChecks) {
  // The payload lacks its coordinates too, so this passes only while the geometry version is
  // compared first.
  auto error = bridgeErrorOf([&] { inject(control("window:7", "pointer.move", {}, 12345)); });
  EXPECT_EQ(error.kind(), BridgeError::Kind::geometryChanged);
  // The error carries the version of the frame as it is now, not the outdated 12345 that was sent.
  EXPECT_EQ(error.geometryVersion(), version("window:7", kEditorFrame));
}

TEST_F(InputInjectionTest, OnlyPressesBringAWindowForward) {
  desktop.addApplication(200, "other.desktop", "Other");
  desktop.addWindow(8, 200, "Other", Rect{0, 0, 500, 500});
  desktop.focus(8);
  // A move over a window without the focus is refused and leaves the focus alone.
  EXPECT_EQ(bridgeErrorOf([&] { inject(control("window:7", "pointer.move", {{"x", Value(0)}, {"y", Value(0)}})); })
                .kind(),
            BridgeError::Kind::sourceUnavailable);
  EXPECT_EQ(desktop.activations(), 0);
  // The same point as a press activates the window exactly once and then goes through.
  inject(control("window:7", "pointer.down", {{"x", Value(0)}, {"y", Value(0)}}));
  EXPECT_EQ(desktop.activations(), 1);
  EXPECT_EQ(desktop.focusedWindow(kEditorPid), kEditorWindow);
}

TEST_F(InputInjectionTest, DisplaysNeedNoFocus) {
  inject(control("display:1", "pointer.move", {{"x", Value(1)}, {"y", Value(1)}}));
  // The corner (1, 1) of a display is held one point inside the far edges, by the same rule as for
  // windows.
  EXPECT_EQ(lastPosted<MouseEvent>().location, (Point{2559, 1439}));
}

TEST_F(InputInjectionTest, ReleaseRaisesTheBarrierAndLiftsWhatIsHeld) {
  // Kept for the late message further down, which must look as if it came in before the release.
  std::uint64_t before = core.state.generation();
  inject(control("window:7", "pointer.down", {{"x", Value(0.5)}, {"y", Value(0.5)}, {"button", Value(1)}}));
  inject(control("window:7", "key.down", {{"keyCode", Value(0)}}));
  inject(control("window:7", "key.down", {{"keyCode", Value(0)}}));
  Point held{100 + 960, 50 + 500};
  // The key was pressed twice, as a repeating key does, but it is held once, so the release below
  // owes one up for it and one for the button.
  std::size_t postedBefore = desktop.posted().size();
  releaseInputHeldState(core);
  EXPECT_EQ(core.state.generation(), before + 1);
  auto events = desktop.posted();
  ASSERT_EQ(events.size(), postedBefore + 2);
  // The button goes up where it was last pressed, with click state 0, whereas an up sent by the
  // phone carries 1.
  EXPECT_EQ(std::get<MouseEvent>(events[postedBefore]), (MouseEvent{MouseEventType::rightUp, 1, held, 0}));
  EXPECT_EQ(std::get<KeyEvent>(events[postedBefore + 1]), (KeyEvent{false, 'a', {}}));
  // A call received before the release posts nothing any more.
  auto error = bridgeErrorOf([&] {
    injectControl(core, control("window:7", "pointer.move", {{"x", Value(0)}, {"y", Value(0)}}), before);
  });
  EXPECT_EQ(error.kind(), BridgeError::Kind::inputInterrupted);
  // Nothing held: only the generation moves.
  releaseInputHeldState(core);
  // The second release finds nothing held, since the first one cleared the held state along with
  // posting the ups.
  EXPECT_EQ(desktop.posted().size(), postedBefore + 2);
  EXPECT_EQ(core.state.generation(), before + 2);
}

TEST_F(InputInjectionTest, ReleaseLiftsTheModifiersPressedWithAKey) {
  // Control+Shift+a down (modifiers 2 | 1), and the phone goes away.
  inject(control("window:7", "key.down", {{"keyCode", Value(0)}, {"modifiers", Value(3)}}));
  // Three ups are owed, although the phone sent a single key.down: the key itself and the two
  // modifiers pressed for it. The key goes first, so that it is not let go as a plain key after
  // its modifiers.
  std::size_t postedBefore = desktop.posted().size();
  releaseInputHeldState(core);
  auto events = desktop.posted();
  ASSERT_EQ(events.size(), postedBefore + 3);
  EXPECT_EQ(std::get<KeyEvent>(events[postedBefore]), (KeyEvent{false, 'a', {}}));
  EXPECT_EQ(std::get<KeyEvent>(events[postedBefore + 1]), (KeyEvent{false, kShiftL, {}}));
  EXPECT_EQ(std::get<KeyEvent>(events[postedBefore + 2]), (KeyEvent{false, kControlL, {}}));
}

TEST_F(InputInjectionTest, AKeysModifiersGoUpWithItWhateverFlagsItsReleaseCarries) {
  // Key codes: 0 a, 11 b, 0x38 Shift_L. Modifier bits: 1 Shift, 2 Control,
  // 8 Command (Control here).
  struct Step {
    // One message and the event it must post. The event's last list holds only the modifiers that
    // change state with this step, so an empty list means they were already down or are still
    // needed.
    const char* type;
    int keyCode;
    int modifiers;
    KeyEvent posted;
  };
  // With two keys sharing Shift, a's down presses it, b's down finds it pressed, a's up leaves it
  // for b, and b's up lifts it, even with flags 0. Where Shift_L itself is let go while a is held,
  // b's down has to press it again. Modifiers go down Shift first and come up in the reverse
  // order.
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"a release without the flags",
       {{"key.down", 0, 3, {true, 'a', {kShiftL, kControlL}}}, {"key.up", 0, 0, {false, 'a', {kControlL, kShiftL}}}}},
      {"a release with other flags",
       {{"key.down", 0, 8, {true, 'a', {kControlL}}}, {"key.up", 0, 1, {false, 'a', {kControlL}}}}},
      {"a modifier two held keys need",
       {{"key.down", 0, 1, {true, 'a', {kShiftL}}},
        {"key.down", 11, 1, {true, 'b', {}}},
        {"key.up", 0, 1, {false, 'a', {}}},
        {"key.up", 11, 0, {false, 'b', {kShiftL}}}}},
      {"a modifier the phone holds as a key",
       {{"key.down", 0x38, 1, {true, kShiftL, {}}},
        {"key.down", 0, 1, {true, 'a', {}}},
        {"key.up", 0, 1, {false, 'a', {}}},
        {"key.up", 0x38, 0, {false, kShiftL, {}}}}},
      {"a modifier key let go while a key needs it",
       {{"key.down", 0, 1, {true, 'a', {kShiftL}}},
        {"key.up", 0x38, 0, {false, kShiftL, {}}},
        {"key.down", 11, 1, {true, 'b', {kShiftL}}},
        {"key.up", 0, 0, {false, 'a', {}}},
        {"key.up", 11, 0, {false, 'b', {kShiftL}}}}},
  };
  for (const auto& c : cases) {
    // The steps build on one another: what an up lifts depends on what the earlier downs of the
    // same case pressed.
    for (const auto& step : c.steps) {
      inject(control("window:7", step.type, {{"keyCode", Value(step.keyCode)}, {"modifiers", Value(step.modifiers)}}));
      EXPECT_EQ(lastPosted<KeyEvent>(), step.posted) << c.what << ", " << step.type << " " << step.keyCode;
    }
    // Nothing is left held.
    std::size_t postedBefore = desktop.posted().size();
    // A release posts an up for whatever is still held, so an unchanged count proves that the
    // steps balanced out. It also raises the generation, which inject reads afresh for the next
    // case.
    releaseInputHeldState(core);
    EXPECT_EQ(desktop.posted().size(), postedBefore) << c.what;
  }
}

TEST_F(InputInjectionTest, TextIsTypedWholeOrNotAtAll) {
  // CR LF counts as one line break, while a lone LF or CR is one each, so these ten characters
  // give nine events, three of them Return.
  inject(control("window:7", "text.insert", {{"text", Value("a\r\nb\tc\nd\re")}}));
  std::vector<InputEvent> expected;
  for (std::uint32_t keysym : {std::uint32_t{'a'}, kReturn, std::uint32_t{'b'}, kTab, std::uint32_t{'c'}, kReturn,
                               std::uint32_t{'d'}, kReturn, std::uint32_t{'e'}}) {
    expected.push_back(TypedCharacter{keysym, keysym, {}});
  }
  EXPECT_EQ(desktop.posted(), expected);

  // Control characters other than tab, CR and LF, and characters the
  // desktop has no key for, fail the whole text before anything is typed.
  desktop.untypeable.insert(0x010020ac);
  // The texts that begin with typeable letters matter most: "ab" must not appear before the
  // control character is found. C2 85 is the control character U+0085, E2 82 AC is U+20AC with the
  // keysym made untypeable above, and FF is not valid UTF-8.
  for (const char* text : {"ab\x01", "\x1b[A", "a\x7f", "a\xC2\x85", "\xE2\x82\xAC", "a\xFF"}) {
    std::size_t postedBefore = desktop.posted().size();
    EXPECT_EQ(bridgeErrorOf([&] { inject(control("window:7", "text.insert", {{"text", Value(text)}})); }).kind(),
              BridgeError::Kind::eventCreationFailed)
        << text;
    EXPECT_EQ(desktop.posted().size(), postedBefore) << text;
  }
}

TEST_F(InputInjectionTest, AWindowIdTheServerGaveToAnotherOwnerIsRefused) {
  // Succeeds while the editor still owns the window, so the refusals below come from the change of
  // owner alone.
  inject(control("window:7", "pointer.move", {{"x", Value(0.5)}, {"y", Value(0.5)}}));
  // The second row keeps the process id and differs only in the start time, so comparing process
  // ids alone would let it through.
  struct Case {
    const char* what;
    std::int32_t processId;
    std::int64_t startedAtMs;
  } cases[] = {
      {"another process", 200, 1'700'000'000'000},
      {"a later launch under the same pid", kEditorPid, 1'700'000'900'000},
  };
  for (const auto& c : cases) {
    // The editor's window went away and the id came back with the same
    // frame and title.
    desktop.windowList.clear();
    desktop.applications.clear();
    desktop.addApplication(c.processId, "org.example.Other.desktop", "Other", c.startedAtMs);
    desktop.addWindow(kEditorWindow, c.processId, "Notes", kEditorFrame);
    desktop.focus(kEditorWindow);
    // The new window has the focus, the old id and the old frame, which leaves its owner as the
    // only ground for a refusal.
    std::size_t postedBefore = desktop.posted().size();
    EXPECT_EQ(bridgeErrorOf([&] { inject(control("window:7", "pointer.move", {{"x", Value(0)}, {"y", Value(0)}})); })
                  .kind(),
              BridgeError::Kind::sourceUnavailable)
        << c.what;
    EXPECT_EQ(desktop.posted().size(), postedBefore) << c.what;
  }
  // Choosing the window anew (a validated selection) makes it the phone's.
  validateSourceSelection(core, Value(ValueMap{{"sourceId", Value("window:7")},
                                               {"ownerProcessId", Value(kEditorPid)},
                                               {"ownerBundleId", Value("org.example.Other.desktop")},
                                               {"ownerStartedAt", Value(1'700'000'900'000LL)}}));
  // The selection names the process id and start time that the last case left on the desktop. The
  // message refused a moment ago now lands on the window's origin.
  inject(control("window:7", "pointer.move", {{"x", Value(0)}, {"y", Value(0)}}));
  EXPECT_EQ(lastPosted<MouseEvent>().location, (Point{100, 50}));
}

TEST_F(InputInjectionTest, AfterAReleaseTheReleasesOfThePhoneLetGoOfNothingAndMoveNothing) {
  inject(control("window:7", "pointer.down", {{"x", Value(0.5)}, {"y", Value(0.5)}}));
  inject(control("window:7", "key.down", {{"keyCode", Value(0)}, {"modifiers", Value(1)}}));
  releaseInputHeldState(core);
  // Taken after the release, whose own ups for the button, the key and its Shift are therefore not
  // counted.
  std::size_t postedBefore = desktop.posted().size();
  // Covers what was held until the release (button 0, key 0, and Shift by its own code 0x38) and a
  // button that was never pressed. The ups point to another place than the press did, so even a
  // bare pointer move would show.
  struct Case {
    const char* type;
    ValueMap payload;
  } cases[] = {
      {"pointer.up", {{"x", Value(0.1)}, {"y", Value(0.9)}}},
      {"pointer.up", {{"x", Value(0.1)}, {"y", Value(0.9)}, {"button", Value(1)}}},
      {"key.up", {{"keyCode", Value(0)}}},
      {"key.up", {{"keyCode", Value(0x38)}}},
  };
  for (const auto& c : cases) inject(control("window:7", c.type, c.payload));
  EXPECT_EQ(desktop.posted().size(), postedBefore);
}

// These types need the window in front, and a fresh press would activate it. The generation
// therefore has to be compared before any activation, not just before the post.
TEST_F(InputInjectionTest, AMessageReceivedBeforeAStopNeverBringsItsWindowForward) {
  desktop.addApplication(200, "other.desktop", "Other");
  desktop.addWindow(8, 200, "Other", Rect{0, 0, 500, 500});
  const ValueMap point{{"x", Value(0.5)}, {"y", Value(0.5)}};
  struct Case {
    const char* type;
    ValueMap payload;
  } cases[] = {
      {"pointer.down", point},
      {"pointer.scroll", {{"deltaX", Value(0)}, {"deltaY", Value(3)}}},
      {"key.down", {{"keyCode", Value(0)}}},
      {"text.insert", {{"text", Value("abc")}}},
  };
  for (const auto& c : cases) {
    desktop.focus(8);
    // Saved before the release raises the generation, so the message is already outdated when it
    // is injected.
    std::uint64_t received = core.state.generation();
    releaseInputHeldState(core);
    auto error = bridgeErrorOf([&] { injectControl(core, control("window:7", c.type, c.payload), received); });
    EXPECT_EQ(error.kind(), BridgeError::Kind::inputInterrupted) << c.type;
    // Neither count is reset between the cases, so a single activation or raise would fail that
    // case and those after it.
    EXPECT_EQ(desktop.activations(), 0) << c.type;
    EXPECT_EQ(desktop.raises(), 0) << c.type;
    EXPECT_EQ(desktop.focusedWindow(200), 8u) << c.type;
  }
  EXPECT_TRUE(desktop.posted().empty());
}

TEST_F(InputInjectionTest, KeysLandOnlyWhileTheSharedWindowHasTheFocus) {
  desktop.addApplication(200, "other.desktop", "Other");
  desktop.addWindow(8, 200, "Other", Rect{0, 0, 500, 500});
  inject(control("window:7", "key.down", {{"keyCode", Value(0)}, {"modifiers", Value(1)}}));
  std::uint64_t generation = core.state.generation();
  // The user switches to another window after the third character.
  int typed = 0;
  // Runs as events are posted and counts typed characters only, so the focus moves once, after the
  // third one, and the ups that follow do not disturb the count.
  desktop.onPost = [&](const InputEvent& event) {
    if (std::holds_alternative<TypedCharacter>(event) && ++typed == 3) desktop.focus(8);
  };
  std::size_t postedBefore = desktop.posted().size();
  EXPECT_EQ(bridgeErrorOf([&] { inject(control("window:7", "text.insert", {{"text", Value(std::string(100, 'b'))}})); })
                .kind(),
            BridgeError::Kind::sourceUnavailable);
  auto events = desktop.posted();
  // Three characters were typed before the focus moved and two ups followed; the other 97
  // characters were never posted.
  ASSERT_EQ(events.size(), postedBefore + 3 + 2);
  // The held key and its Shift are let go, and what came before is stopped.
  EXPECT_EQ(std::get<KeyEvent>(events[postedBefore + 3]), (KeyEvent{false, 'a', {}}));
  EXPECT_EQ(std::get<KeyEvent>(events[postedBefore + 4]), (KeyEvent{false, kShiftL, {}}));
  // The failure works like a release: it raises the generation too, so messages received earlier
  // are refused from here on.
  EXPECT_NE(core.state.generation(), generation);
}

TEST_F(InputInjectionTest, UpsOfHeldInputLandWhateverWindowHasTheFocus) {
  desktop.addApplication(200, "other.desktop", "Other");
  desktop.addWindow(8, 200, "Other", Rect{0, 0, 500, 500});
  const ValueMap point{{"x", Value(0.5)}, {"y", Value(0.5)}};
  inject(control("window:7", "pointer.down", point));
  inject(control("window:7", "key.down", {{"keyCode", Value(0)}}));
  // The user makes another window active while the phone holds both.
  desktop.focus(8);
  struct Case {
    const char* type;
    ValueMap payload;
    // Empty where the message must succeed without posting anything.
    std::optional<InputEvent> posted;
  } cases[] = {
      {"pointer.up", point, MouseEvent{MouseEventType::leftUp, 0, Point{100 + 960, 50 + 500}, 1}},
      {"key.up", {{"keyCode", Value(0)}}, KeyEvent{false, 'a', {}}},
      // Nothing held any more: nothing is posted, and nothing fails.
      {"pointer.up", point, std::nullopt},
      {"key.up", {{"keyCode", Value(0)}}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::size_t postedBefore = desktop.posted().size();
    inject(control("window:7", c.type, c.payload));
    auto events = desktop.posted();
    // The first two ups clear the held state, which is why the same messages post nothing when
    // they are repeated.
    ASSERT_EQ(events.size(), postedBefore + (c.posted ? 1 : 0)) << c.type;
    if (c.posted) {
      EXPECT_EQ(events.back(), *c.posted) << c.type;
    }
  }
  // The focus stays where the user put it.
  EXPECT_EQ(desktop.activations(), 0);
  EXPECT_EQ(desktop.focusedWindow(200), 8u);
}

TEST_F(InputInjectionTest, PressesAndScrollsLandOnlyWhereTheSharedProgramIsInFront) {
  // Another program's always-on-top window over the editor's left half,
  // and the editor's own menu over its right half.
  desktop.covers = {{Rect{100, 50, 960, 1000}, 200}, {Rect{1060, 50, 400, 400}, kEditorPid}};
  // In desktop points this is (580, 550), under the other program's window. The next two are
  // (1252, 150), inside the menu, and (1828, 950), outside both covers.
  const ValueMap underOther{{"x", Value(0.25)}, {"y", Value(0.5)}};
  const ValueMap underMenu{{"x", Value(0.6)}, {"y", Value(0.1)}};
  const ValueMap uncovered{{"x", Value(0.9)}, {"y", Value(0.9)}};
  // Works on a copy, so the shared points keep no deltas for the press and move rows.
  auto scrollAt = [](const ValueMap& point) {
    ValueMap payload = point;
    payload.set("deltaX", Value(0));
    payload.set("deltaY", Value(40));
    return payload;
  };
  struct Case {
    const char* what;
    std::string sourceId;
    const char* type;
    ValueMap payload;
    bool lands;
  } cases[] = {
      {"a press under another program's window", "window:7", "pointer.down", underOther, false},
      {"a scroll under another program's window", "window:7", "pointer.scroll", scrollAt(underOther), false},
      {"a press into the program's menu", "window:7", "pointer.down", underMenu, true},
      {"a scroll in the program's menu", "window:7", "pointer.scroll", scrollAt(underMenu), true},
      {"a press where nothing covers the window", "window:7", "pointer.down", uncovered, true},
      {"a move, which clicks nothing", "window:7", "pointer.move", underOther, true},
      {"a press on a shared display", "display:1", "pointer.down", {{"x", Value(0.1)}, {"y", Value(0.1)}}, true},
  };
  for (const auto& c : cases) {
    // Lifts the button a landed press left down. Without it, the up sent after a refused press
    // could post for an earlier case.
    releaseInputHeldState(core);
    std::size_t postedBefore = desktop.posted().size();
    if (c.lands) {
      inject(control(c.sourceId, c.type, c.payload));
      EXPECT_EQ(desktop.posted().size(), postedBefore + 1) << c.what;
      continue;
    }
    // The window has the focus in these rows too, so the refusal rests on the point: another
    // process owns what lies on top there.
    EXPECT_EQ(bridgeErrorOf([&] { inject(control(c.sourceId, c.type, c.payload)); }).kind(),
              BridgeError::Kind::sourceCovered)
        << c.what;
    EXPECT_EQ(desktop.posted().size(), postedBefore) << c.what;
    // A press that did not land holds nothing: its up posts nothing.
    inject(control(c.sourceId, "pointer.up", underOther));
    EXPECT_EQ(desktop.posted().size(), postedBefore) << c.what;
  }
}

TEST_F(InputInjectionTest, ReasonsAndTrustAreCheckedAtThePost) {
  // Taken before the block reason is set, yet the expected kind is systemUnavailable and not
  // inputInterrupted, so the reason takes precedence.
  std::uint64_t generation = core.state.generation();
  core.state.setBlockReason("screens-sleep", true);
  auto error = bridgeErrorOf([&] {
    injectControl(core, control("display:1", "pointer.move", {{"x", Value(0)}, {"y", Value(0)}}), generation);
  });
  EXPECT_EQ(error.kind(), BridgeError::Kind::systemUnavailable);
  // Cleared so that the next refusal can come only from the missing accessibility permission.
  core.state.setBlockReason("screens-sleep", false);
  desktop.accessibility = false;
  // The payload has no coordinates, but the missing permission is what gets reported.
  EXPECT_EQ(bridgeErrorOf([&] { inject(control("display:1", "pointer.move", {})); }).kind(),
            BridgeError::Kind::inputInterrupted);
  EXPECT_TRUE(desktop.posted().empty());
}

}  // namespace
}  // namespace orvane::native
