/*
 * Tests reading and writing of control messages, including the payload rules that fromJson applies
 * for each type. Most tests hand a table of payloads to one runner, which wraps each in a valid
 * envelope and expects either acceptance or one exact error. Envelope faults have their own table
 * of raw JSON, since the runner cannot produce them. Many cases break two rules at once or sit
 * right at a limit, so reordering checks or changing a comparison in the validators will fail
 * here.
 */
#include "protocol/control_message.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "protocol/testing/format_error_testing.h"

namespace orvane::protocol {
namespace {

using testing::ExpectedError;
using testing::expectError;
using testing::formatErrorOf;
using testing::jsonObject;
using testing::repeat;

// Sequence and geometry version are fixed valid values, so an error in a payload case can only
// come from the type or the payload.
ValueMap message(const char* type, ValueMap payload) {
  return ValueMap{{"sequence", Value(7)},
                  {"geometryVersion", Value(2)},
                  {"type", Value(type)},
                  {"payload", Value(std::move(payload))}};
}

// Makes lists of text only; cases that need another kind of item build a ValueList directly.
ValueList ids(std::initializer_list<std::string> texts) {
  ValueList list;
  for (const auto& text : texts) {
    list.emplace_back(text);
  }
  return list;
}

// 2048 emoji are 4096 UTF-16 code units.
const std::string kEmoji = "\xF0\x9F\x98\x80";
// A three-byte character: one UTF-16 code unit, three UTF-8 bytes.
const std::string kThreeByte = "\xE8\xAA\x9E";

// Numbers in a payload keep the kind they are written with: 1 goes in as an integer and 1.5 as a
// double, which matters to the integer rules.
struct PayloadCase {
  const char* name;
  const char* type;
  ValueMap payload;
  std::optional<ExpectedError> error;  // none: accepted
};

void runPayloadCases(const std::vector<PayloadCase>& cases) {
  for (const auto& c : cases) {
    // Puts the type and case name into failure output, since all cases of a table fail on the same
    // source line.
    SCOPED_TRACE(std::string(c.type) + ": " + c.name);
    const ValueMap json = message(c.type, c.payload);
    if (c.error) {
      expectError(formatErrorOf([&] { ControlMessage::fromJson(json); }), *c.error);
    } else {
      EXPECT_NO_THROW(ControlMessage::fromJson(json));
    }
  }
}

// Range errors carry only a message. Errors about a field's kind also carry the offending value,
// as with 1.5 for a fractional button.
const ExpectedError kPointerRange{"Pointer coordinates must be normalized to 0...1"};
const ExpectedError kButton{"Pointer button must be 0, 1, or 2"};

// Both ends of 0...1 are allowed with no tolerance: 1.0000001 fails, while -0.0 passes because it
// compares equal to 0. A null button or dragging counts as absent. In the last case x = 2 and
// button = 9 are both wrong, and the coordinate error must win.
TEST(ControlMessage, PointerPayloadRules) {
  runPayloadCases({
      {"corners", "pointer.move", {{"x", 0}, {"y", 1}}, {}},
      {"negative zero", "pointer.move", {{"x", -0.0}, {"y", 0.5}}, {}},
      {"all keys", "pointer.down", {{"x", 0.5}, {"y", 0.5}, {"button", 2}, {"dragging", true}}, {}},
      {"null button and dragging",
       "pointer.up",
       {{"x", 0.5}, {"y", 0.5}, {"button", nullptr}, {"dragging", nullptr}},
       {}},
      {"x above 1", "pointer.move", {{"x", 1.5}, {"y", 0}}, kPointerRange},
      {"x just above 1", "pointer.down", {{"x", 1.0000001}, {"y", 0}}, kPointerRange},
      {"y below 0", "pointer.up", {{"x", 0}, {"y", -0.01}}, kPointerRange},
      {"missing y",
       "pointer.move",
       {{"x", 0}},
       ExpectedError{"y must be a finite number", Value()}},
      {"text x",
       "pointer.move",
       {{"x", "0"}, {"y", 0}},
       ExpectedError{"x must be a finite number", Value("0")}},
      {"button 3", "pointer.down", {{"x", 0}, {"y", 0}, {"button", 3}}, kButton},
      {"button -1", "pointer.down", {{"x", 0}, {"y", 0}, {"button", -1}}, kButton},
      {"fractional button",
       "pointer.down",
       {{"x", 0}, {"y", 0}, {"button", 1.5}},
       ExpectedError{"button must be an integer", Value(1.5)}},
      {"text dragging",
       "pointer.move",
       {{"x", 0}, {"y", 0}, {"dragging", "yes"}},
       ExpectedError{"dragging must be a boolean", Value("yes")}},
      {"range before button", "pointer.move", {{"x", 2}, {"y", 0}, {"button", 9}}, kPointerRange},
  });
}

// The delta limits are inclusive on both sides and apply to integers and doubles alike. For the
// position, the presence of a key counts, not its value: x alone fails on the missing y, and a
// null y alone fails on x, because x is read first.
TEST(ControlMessage, ScrollPayloadRules) {
  const ExpectedError deltas{"Scroll deltas exceed the supported range"};
  const ExpectedError position{"Scroll position must be normalized to 0...1"};
  runPayloadCases({
      {"limits", "pointer.scroll", {{"deltaX", -10000}, {"deltaY", 10000.0}}, {}},
      {"with position",
       "pointer.scroll",
       {{"deltaX", 1}, {"deltaY", -2.5}, {"x", 0}, {"y", 1}},
       {}},
      {"deltaX over", "pointer.scroll", {{"deltaX", 10000.5}, {"deltaY", 0}}, deltas},
      {"deltaY under", "pointer.scroll", {{"deltaX", 0}, {"deltaY", -10001}}, deltas},
      {"x without y",
       "pointer.scroll",
       {{"deltaX", 0}, {"deltaY", 0}, {"x", 0.5}},
       ExpectedError{"y must be a finite number", Value()}},
      {"null x alone",
       "pointer.scroll",
       {{"deltaX", 0}, {"deltaY", 0}, {"x", nullptr}},
       ExpectedError{"x must be a finite number", Value()}},
      {"null y alone",
       "pointer.scroll",
       {{"deltaX", 0}, {"deltaY", 0}, {"y", nullptr}},
       ExpectedError{"x must be a finite number", Value()}},
      {"position out of range",
       "pointer.scroll",
       {{"deltaX", 0}, {"deltaY", 0}, {"x", 0.5}, {"y", 1.25}},
       position},
      {"missing deltaY",
       "pointer.scroll",
       {{"deltaX", 0}},
       ExpectedError{"deltaY must be a finite number", Value()}},
  });
}

// Accepted modifiers run from 0 to 31, the values that fit in five bits, so 32 is the first one
// refused. Null modifiers count as none. The last case has a key code out of range and modifiers
// of the wrong kind; the kind error wins because both fields are read before either range is
// checked.
TEST(ControlMessage, KeyPayloadRules) {
  const ExpectedError keyRange{"keyCode must fit the macOS virtual-key range"};
  const ExpectedError flags{"modifiers contains unsupported flags"};
  runPayloadCases({
      {"limits", "key.down", {{"keyCode", 65535}, {"modifiers", 31}}, {}},
      {"no modifiers", "key.up", {{"keyCode", 0}}, {}},
      {"null modifiers", "key.down", {{"keyCode", 12}, {"modifiers", nullptr}}, {}},
      {"keyCode over", "key.down", {{"keyCode", 65536}}, keyRange},
      {"keyCode negative", "key.up", {{"keyCode", -1}}, keyRange},
      {"modifiers over", "key.down", {{"keyCode", 1}, {"modifiers", 32}}, flags},
      {"modifiers negative", "key.down", {{"keyCode", 1}, {"modifiers", -1}}, flags},
      {"text keyCode",
       "key.down",
       {{"keyCode", "a"}},
       ExpectedError{"keyCode must be a finite integer", Value("a")}},
      {"modifiers read before the range",
       "key.down",
       {{"keyCode", 70000}, {"modifiers", "x"}},
       ExpectedError{"modifiers must be a finite integer", Value("x")}},
  });
}

// The limit counts UTF-16 code units, not bytes or visible characters. Each emoji takes two units,
// so 2048 of them give exactly 4096 and pass, although they fill 8192 bytes; one more gives 4098
// and fails. Text made only of spaces is refused as empty, whatever its length.
TEST(ControlMessage, TextPayloadRules) {
  const ExpectedError tooLong{"text exceeds the supported size"};
  runPayloadCases({
      {"4096 characters", "text.insert", {{"text", repeat("a", 4096)}}, {}},
      {"4096 code units of emoji", "text.insert", {{"text", repeat(kEmoji, 2048)}}, {}},
      {"4097 characters", "text.insert", {{"text", repeat("a", 4097)}}, tooLong},
      {"4098 code units of emoji", "text.insert", {{"text", repeat(kEmoji, 2049)}}, tooLong},
      {"spaces only",
       "text.insert",
       {{"text", "   "}},
       ExpectedError{"text must be a non-empty string", Value("   ")}},
  });
}

// Names match by exact case. A missing mode is reported as unsupported with a null value, not as a
// missing field.
TEST(ControlMessage, InputModePayloadRules) {
  runPayloadCases({
      {"direct touch", "input.mode", {{"mode", "direct-touch"}}, {}},
      {"trackpad", "input.mode", {{"mode", "trackpad"}}, {}},
      {"keyboard", "input.mode", {{"mode", "keyboard"}}, {}},
      {"capitalised",
       "input.mode",
       {{"mode", "Trackpad"}},
       ExpectedError{"Unsupported input mode", Value("Trackpad")}},
      {"missing", "input.mode", {}, ExpectedError{"Unsupported input mode", Value()}},
  });
}

// Leaving the ids out, or giving null, is fine, but a list that is given must hold one to eight
// items, so an empty one fails. A value that is not a list gets the count error too. Blank,
// overlong, repeated and non-text items share the other error, and the duplicate case repeats its
// first id in third place to show that more than neighbours are compared.
TEST(ControlMessage, SourceRequestPayloadRules) {
  const ExpectedError count{"thumbnailSourceIds has an invalid item count"};
  const ExpectedError invalid{"thumbnailSourceIds contains an invalid source"};
  runPayloadCases({
      {"no ids", "source.request-list", {}, {}},
      {"null ids", "source.request-list", {{"thumbnailSourceIds", nullptr}}, {}},
      {"eight ids",
       "source.request-list",
       {{"thumbnailSourceIds", ids({"1", "2", "3", "4", "5", "6", "7", "8"})}},
       {}},
      {"512 characters",
       "source.request-list",
       {{"thumbnailSourceIds", ids({repeat("w", 512)})}},
       {}},
      {"empty list", "source.request-list", {{"thumbnailSourceIds", ValueList{}}}, count},
      {"nine ids",
       "source.request-list",
       {{"thumbnailSourceIds", ids({"1", "2", "3", "4", "5", "6", "7", "8", "9"})}},
       count},
      {"not a list", "source.request-list", {{"thumbnailSourceIds", "window:1"}}, count},
      {"duplicate",
       "source.request-list",
       {{"thumbnailSourceIds", ids({"window:1", "window:2", "window:1"})}},
       invalid},
      {"513 characters",
       "source.request-list",
       {{"thumbnailSourceIds", ids({repeat("w", 513)})}},
       invalid},
      {"blank", "source.request-list", {{"thumbnailSourceIds", ids({"ok", " "})}}, invalid},
      {"number", "source.request-list", {{"thumbnailSourceIds", ValueList{Value(1)}}}, invalid},
  });
}

// The two identifiers are measured differently. A source id is limited to 512 UTF-16 code units,
// while a bundle id must also fit 512 bytes, so 200 three-byte characters (600 bytes) are refused.
// For app.open the number of keys is checked before their names: an empty payload gets the general
// error, but a lone "name" passes the count and then fails on the missing bundleId.
TEST(ControlMessage, SelectSourceAndOpenApplicationPayloadRules) {
  const ExpectedError bounded{"app.open requires only a bounded bundleId"};
  runPayloadCases({
      {"source id", "source.select", {{"sourceId", "window:42"}}, {}},
      {"512 characters", "source.select", {{"sourceId", repeat("d", 512)}}, {}},
      {"513 characters",
       "source.select",
       {{"sourceId", repeat("d", 513)}},
       ExpectedError{"sourceId is too long"}},
      {"missing",
       "source.select",
       {},
       ExpectedError{"sourceId must be a non-empty string", Value()}},
      {"bundle id", "app.open", {{"bundleId", "com.example.Notes"}}, {}},
      {"512 bytes", "app.open", {{"bundleId", repeat("b", 512)}}, {}},
      {"513 bytes", "app.open", {{"bundleId", repeat("b", 513)}}, bounded},
      {"600 bytes in 200 characters", "app.open", {{"bundleId", repeat(kThreeByte, 200)}}, bounded},
      {"a further key",
       "app.open",
       {{"bundleId", "com.example.Notes"}, {"name", "Notes"}},
       bounded},
      {"empty payload", "app.open", {}, bounded},
      {"only a name",
       "app.open",
       {{"name", "Notes"}},
       ExpectedError{"bundleId must be a non-empty string", Value()}},
      {"viewport takes anything", "viewport.update", {{"scale", ValueList{Value("?")}}}, {}},
  });
}

// The first case is wrong in sequence, type and payload at once, and only the sequence may be
// reported. Cases that need a valid type use viewport.update, which has no payload rules that
// could add an error of their own.
TEST(ControlMessage, RejectsBrokenEnvelopeFieldsBeforeThePayload) {
  const struct {
    const char* name;
    const char* json;
    ExpectedError error;
  } cases[] = {
      {"negative sequence before the type",
       R"({"sequence": -1, "geometryVersion": 0, "type": "nope", "payload": 1})",
       {"sequence and geometryVersion cannot be negative"}},
      {"negative geometry version",
       R"({"sequence": 0, "geometryVersion": -3, "type": "viewport.update", "payload": {}})",
       {"sequence and geometryVersion cannot be negative"}},
      {"fractional sequence",
       R"({"sequence": 1.5, "geometryVersion": 0, "type": "viewport.update", "payload": {}})",
       {"sequence must be an integer", Value(1.5)}},
      {"missing geometry version",
       R"({"sequence": 1, "type": "viewport.update", "payload": {}})",
       {"geometryVersion must be a finite integer", Value()}},
      {"capitalised type",
       R"({"sequence": 1, "geometryVersion": 0, "type": "Pointer.move", "payload": {}})",
       {"Unsupported control type", Value("Pointer.move")}},
      {"array payload",
       R"({"sequence": 1, "geometryVersion": 0, "type": "viewport.update", "payload": []})",
       {"payload must be an object", Value(ValueList{})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsed outside the lambda, so only errors thrown by fromJson are captured.
    const ValueMap json = jsonObject(c.json);
    expectError(formatErrorOf([&] { ControlMessage::fromJson(json); }), c.error);
  }
}

TEST(ControlMessage, ReadsFieldsAndWritesThemBackInOrder) {
  // Serves as both input and expected output, so it is written without spaces and in the writer's
  // key order. It also shows that payload keys keep their order and that the integer 1 is not
  // written back as 1.0.
  const char* text = R"({"sequence":12,"geometryVersion":3,"type":"pointer.move",)"
                     R"("payload":{"x":0.25,"y":1,"dragging":false}})";
  const auto message = ControlMessage::fromJson(jsonObject(text));
  EXPECT_EQ(message.sequence(), 12);
  EXPECT_EQ(message.geometryVersion(), 3);
  EXPECT_EQ(message.type(), ControlType::pointerMove);
  EXPECT_EQ(message.payload().size(), 3u);
  EXPECT_EQ(toJson(Value(message.toJson())), text);
}

// Several wire names cannot be derived from the enumerator, such as scroll, which is
// "pointer.scroll". The table is kept by hand, so a new control type goes untested here until it
// gets a row.
TEST(ControlType, WireStringsAreExact) {
  const std::pair<ControlType, const char*> wire[] = {
      {ControlType::pointerMove, "pointer.move"},
      {ControlType::pointerDown, "pointer.down"},
      {ControlType::pointerUp, "pointer.up"},
      {ControlType::scroll, "pointer.scroll"},
      {ControlType::keyDown, "key.down"},
      {ControlType::keyUp, "key.up"},
      {ControlType::text, "text.insert"},
      {ControlType::setInputMode, "input.mode"},
      {ControlType::requestSourceList, "source.request-list"},
      {ControlType::selectSource, "source.select"},
      {ControlType::openApplication, "app.open"},
      {ControlType::viewport, "viewport.update"},
  };
  // Checks both directions, so writing and reading cannot drift apart.
  for (const auto& [type, text] : wire) {
    EXPECT_EQ(toWire(type), text);
    EXPECT_EQ(controlTypeFromWire(Value(text)), type);
  }
}

}  // namespace
}  // namespace orvane::protocol
