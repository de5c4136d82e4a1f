// Follows one JSON text that arrives in pieces and tells, after each piece,
// whether the text so far is a whole JSON text, the start of one, or can no
// longer become one, without keeping the text. The top-level value must be
// an object, an array or a string: those show where they end, while a bare
// number could always go on. Only the syntax is checked: a string's UTF-8 is
// left to the parser (no byte of a multi-byte sequence is an ASCII
// delimiter), and so are duplicate keys and the nesting limit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

class JsonTextScanner {
 public:
  enum class Progress { partial, whole, invalid };

  // Scans the next piece of the text. Once invalid, it stays invalid.
  Progress feed(std::string_view piece);

 private:
  enum class State : std::uint8_t {
    start,
    value,
    arrayFirst,
    objectFirst,
    key,
    colon,
    afterValue,
    end,
    string,
    escape,
    unicode,
    literal,
    minus,
    zero,
    integer,
    fractionStart,
    fraction,
    exponentStart,
    exponentSign,
    exponent,
    invalid,
  };

  bool step(char c);
  bool startValue(char c, bool topLevel);
  bool open(char bracket, State next);
  bool close();
  bool endValue();
  bool endNumber(char c);

  State state_ = State::start;
  // The open containers, '{' or '[', innermost last.
  std::string open_;
  // In a string: whether it is an object's key.
  bool key_ = false;
  // In a \u escape: the hex digits still to come.
  int hexLeft_ = 0;
  // In true, false or null: the letters still to come.
  const char* literalLeft_ = nullptr;
};

}  // namespace orvane
