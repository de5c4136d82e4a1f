/*
 * Splits a typed line at whitespace, takes the first word as the command and builds the JSON lines
 * for it: none for a blank line, two where a press needs its release. Where arguments are read by
 * position their count is checked first; number and integer then parse whole words, and line
 * serialises the finished map. A refusal is a FormatException thrown before anything is returned,
 * so a bad command never yields part of its lines. Free text is cut from the typed line instead of
 * being joined from the words, which keeps its spacing.
 */
#include "terminal_commands.h"

#include <charconv>
#include <cmath>
#include <sstream>

#include "core/errors.h"
#include "core/json.h"

namespace orvane::phone {
namespace {

std::vector<std::string> wordsOf(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// What follows the first word, as typed.
std::string restAfterFirstWord(const std::string& line) {
  // For "type  hello   world" the word starts at 0, the gap is at 4 and the rest starts at 6,
  // giving "hello   world" with its inner blanks. A lone word, even with blanks after it, gives an
  // empty string.
  const auto start = line.find_first_not_of(" \t");
  const auto gap = line.find_first_of(" \t", start);
  if (gap == std::string::npos) return {};
  const auto rest = line.find_first_not_of(" \t", gap);
  return rest == std::string::npos ? std::string() : line.substr(rest);
}

// The whole word must be a number: from_chars stops at the first character that does not fit, so
// the end is compared too. It also accepts "nan" and "inf", which JSON cannot express, hence the
// check for a finite value.
double number(const std::string& word) {
  double value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size() || !std::isfinite(value)) {
    throw FormatException("Not a number: " + word);
  }
  return value;
}

// "1.5" is refused because parsing stops at the point; a value too large for 64 bits is refused
// through the error code.
std::int64_t integer(const std::string& word) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size()) throw FormatException("Not an integer: " + word);
  return value;
}

std::string line(ValueMap command) { return toJson(Value(std::move(command))); }

// The counts include the command word itself, so "select SOURCE-ID" needs exactly 2.
void need(const std::vector<std::string>& words, std::size_t least, std::size_t most, const char* usage) {
  if (words.size() < least || words.size() > most) throw FormatException(std::string("Usage: ") + usage);
}

// Reads words[1] and words[2] unchecked: callers must have called need with at least 3.
ValueMap pointer(const char* action, const std::vector<std::string>& words) {
  ValueMap command{{"type", "pointer"}, {"action", action}, {"x", number(words[1])}, {"y", number(words[2])}};
  if (words.size() > 3) command.set("button", integer(words[3]));
  return command;
}

}  // namespace

std::vector<std::string> terminalCommandLines(const std::string& typed) {
  const auto words = wordsOf(typed);
  if (words.empty()) return {};
  const std::string& verb = words[0];
  if (verb == "pair") {
    need(words, 2, 3, "pair LINK | pair CODE SERVER");
    if (words.size() == 2) return {line({{"type", "pair"}, {"link", words[1]}})};
    return {line({{"type", "pair"}, {"code", words[1]}, {"server", words[2]}})};
  }
  if (verb == "confirm") {
    // The upper limit of 5 allows a code typed in four groups; it is sent with the blanks between
    // them.
    need(words, 2, 5, "confirm SAFETY-CODE");
    return {line({{"type", "confirm"}, {"safetyCode", restAfterFirstWord(typed)}})};
  }
  if (verb == "join" || verb == "quit") {
    need(words, 1, 1, verb == "join" ? "join" : "quit");
    return {line({{"type", verb}})};
  }
  if (verb == "sources") {
    ValueMap command{{"type", "list-sources"}};
    // Without ids the "thumbnails" key is left out altogether, rather than sent as an empty list.
    if (words.size() > 1) {
      ValueList ids;
      for (std::size_t i = 1; i < words.size(); ++i) ids.push_back(words[i]);
      command.set("thumbnails", std::move(ids));
    }
    return {line(std::move(command))};
  }
  if (verb == "select") {
    need(words, 2, 2, "select SOURCE-ID");
    return {line({{"type", "select"}, {"sourceId", words[1]}})};
  }
  if (verb == "move" || verb == "down" || verb == "up") {
    need(words, 3, 4, "move|down|up X Y [BUTTON] (X and Y from 0 to 1)");
    return {line(pointer(verb.c_str(), words))};
  }
  if (verb == "click") {
    need(words, 3, 4, "click X Y [BUTTON] (X and Y from 0 to 1)");
    return {line(pointer("down", words)), line(pointer("up", words))};
  }
  if (verb == "scroll") {
    need(words, 3, 5, "scroll DX DY [X Y]");
    ValueMap command{{"type", "scroll"}, {"deltaX", number(words[1])}, {"deltaY", number(words[2])}};
    // need cannot express the gap in the range: 3 or 5 words are fine, but 4 would be an X without
    // its Y.
    if (words.size() == 4) throw FormatException("Usage: scroll DX DY [X Y]");
    if (words.size() == 5) {
      command.set("x", number(words[3]));
      command.set("y", number(words[4]));
    }
    return {line(std::move(command))};
  }
  if (verb == "key" || verb == "keydown" || verb == "keyup") {
    need(words, 2, 3, "key|keydown|keyup KEY-CODE [MODIFIERS]");
    ValueMap command{{"type", "key"}, {"keyCode", integer(words[1])}};
    if (words.size() > 2) command.set("modifiers", integer(words[2]));
    // Both halves are copied from the command before "action" is set, so they share the key code
    // and modifiers and differ only in the action.
    ValueMap down = command;
    down.set("action", "down");
    ValueMap up = command;
    up.set("action", "up");
    if (verb == "keydown") return {line(std::move(down))};
    if (verb == "keyup") return {line(std::move(up))};
    return {line(std::move(down)), line(std::move(up))};
  }
  if (verb == "type") {
    const std::string text = restAfterFirstWord(typed);
    if (text.empty()) throw FormatException("Usage: type TEXT");
    return {line({{"type", "text"}, {"text", text}})};
  }
  throw FormatException("Unknown command " + verb +
                        " (pair, confirm, join, sources, select, move, down, up, click, scroll, key, keydown, keyup, "
                        "type, quit, or a JSON line)");
}

}  // namespace orvane::phone
