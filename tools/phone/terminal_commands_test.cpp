/*
 * Checks the word commands from both sides: a table of typed lines with the exact JSON expected
 * for each, and a list of inputs that must throw FormatException. Both run as plain loops that
 * print the typed line on failure, so a new command needs just another entry.
 */
#include "terminal_commands.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace orvane::phone {
namespace {

TEST(TerminalCommandsTest, TurnsWordsIntoCommandLines) {
  struct Case {
    std::string typed;
    std::vector<std::string> lines;
  };
  // The JSON is compared as text, so the order of the keys matters as well as their values.
  // Coordinates and scroll distances are doubles and "1" comes out as 1.0, while buttons, key
  // codes and modifiers stay integers.
  const std::vector<Case> cases{
      {"   ", {}},
      {"pair pellidor://pair?code=A", {R"({"type":"pair","link":"pellidor://pair?code=A"})"}},
      {"pair ABCD https://127.0.0.1:8443",
       {R"({"type":"pair","code":"ABCD","server":"https://127.0.0.1:8443"})"}},
      {"confirm 12AB 34CD 56EF 7890", {R"({"type":"confirm","safetyCode":"12AB 34CD 56EF 7890"})"}},
      {"join", {R"({"type":"join"})"}},
      {"sources", {R"({"type":"list-sources"})"}},
      {"sources window:1", {R"({"type":"list-sources","thumbnails":["window:1"]})"}},
      {"select window:42", {R"({"type":"select","sourceId":"window:42"})"}},
      {"move 0.5 1", {R"({"type":"pointer","action":"move","x":0.5,"y":1.0})"}},
      {"click 0.25 0.75 1",
       {R"({"type":"pointer","action":"down","x":0.25,"y":0.75,"button":1})",
        R"({"type":"pointer","action":"up","x":0.25,"y":0.75,"button":1})"}},
      {"scroll 0 -120", {R"({"type":"scroll","deltaX":0.0,"deltaY":-120.0})"}},
      {"scroll 0 -120 0.5 0.5", {R"({"type":"scroll","deltaX":0.0,"deltaY":-120.0,"x":0.5,"y":0.5})"}},
      {"key 36 8",
       {R"({"type":"key","keyCode":36,"modifiers":8,"action":"down"})",
        R"({"type":"key","keyCode":36,"modifiers":8,"action":"up"})"}},
      {"keyup 36", {R"({"type":"key","keyCode":36,"action":"up"})"}},
      {"type  hello   world", {R"({"type":"text","text":"hello   world"})"}},
      {"quit", {R"({"type":"quit"})"}},
  };
  for (const auto& c : cases) EXPECT_EQ(terminalCommandLines(c.typed), c.lines) << c.typed;
}

TEST(TerminalCommandsTest, RefusesUnknownWordsAndBadArguments) {
  // Besides missing arguments this covers one too many ("join now"), an X without a Y for scroll,
  // a fraction as key code, and "nan", which parses as a number but is not finite.
  for (const std::string typed : {"fly", "pair", "select", "move 0.5", "move x 0.5", "click 0.5 0.5 one",
                                  "scroll 1 2 3", "key", "key 1.5", "type", "join now", "move 0.5 nan"}) {
    EXPECT_THROW(terminalCommandLines(typed), FormatException) << typed;
  }
}

}  // namespace
}  // namespace orvane::phone
