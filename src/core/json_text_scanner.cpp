/*
 * Checks JSON syntax one character at a time with a state machine plus a stack of open brackets.
 * feed passes each character to step, which switches on the current state and returns false for
 * one that cannot come next; feed then makes the scan invalid for good. startValue and open lead
 * into a value, and endValue leads out of it, choosing the next state by whether a container is
 * still open. All progress lives in the members, so a piece may stop anywhere, even inside an
 * escape or a number.
 */
#include "core/json_text_scanner.h"

namespace orvane {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

JsonTextScanner::Progress JsonTextScanner::feed(std::string_view piece) {
  for (char c : piece) {
    if (state_ == State::invalid) break;
    // step may already have moved state_ on before it returns false, so this assignment has to
    // come after the call and override it.
    if (!step(c)) state_ = State::invalid;
  }
  if (state_ == State::invalid) return Progress::invalid;
  return state_ == State::end ? Progress::whole : Progress::partial;
}

bool JsonTextScanner::step(char c) {
  switch (state_) {
    case State::start:
      return isSpace(c) || startValue(c, true);
    case State::value:
      return isSpace(c) || startValue(c, false);
    case State::arrayFirst:
      // Only the state right after '[' takes ']' in place of a value. After a comma the state is
      // value, so "[1,]" is refused.
      if (c == ']') return close();
      return isSpace(c) || startValue(c, false);
    case State::objectFirst:
      if (c == '}') return close();
      [[fallthrough]];
    case State::key:
      if (c == '"') {
        key_ = true;
        state_ = State::string;
        return true;
      }
      return isSpace(c);
    case State::colon:
      if (c == ':') {
        state_ = State::value;
        return true;
      }
      return isSpace(c);
    case State::afterValue:
      if (isSpace(c)) return true;
      if (c == ',') {
        // open_ is never empty here: endValue picks this state only with a container open, and
        // numbers, which reach it through endNumber, start only inside one.
        state_ = open_.back() == '{' ? State::key : State::value;
        return true;
      }
      if ((c == '}' && open_.back() == '{') || (c == ']' && open_.back() == '[')) return close();
      return false;
    case State::end:
      return isSpace(c);
    case State::string:
      if (c == '"') {
        if (!key_) return endValue();
        state_ = State::colon;
        return true;
      }
      if (c == '\\') state_ = State::escape;
      // The cast keeps bytes from 0x80 up out of the control range where char is signed. A
      // backslash passes this test too.
      return static_cast<unsigned char>(c) >= 0x20;
    case State::escape:
      if (c == 'u') {
        hexLeft_ = 4;
        state_ = State::unicode;
        return true;
      }
      state_ = State::string;
      return std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos;
    case State::unicode:
      if (--hexLeft_ == 0) state_ = State::string;
      return isHex(c);
    case State::literal:
      if (c != *literalLeft_) return false;
      // startValue has already matched the first letter, so for "true" the pointer starts at
      // "rue"; reaching the terminating zero ends the value.
      return *++literalLeft_ != '\0' || endValue();
    case State::minus:
      if (c == '0') {
        state_ = State::zero;
        return true;
      }
      state_ = State::integer;
      return c >= '1' && c <= '9';
    case State::integer:
      if (isDigit(c)) return true;
      [[fallthrough]];
    case State::zero:
      if (c == '.') {
        state_ = State::fractionStart;
        return true;
      }
      if (c == 'e' || c == 'E') {
        state_ = State::exponentStart;
        return true;
      }
      // After a leading zero a digit also lands here, and afterValue refuses it, which is how
      // "[01]" fails.
      return endNumber(c);
    case State::fractionStart:
      state_ = State::fraction;
      return isDigit(c);
    case State::fraction:
      if (isDigit(c)) return true;
      if (c == 'e' || c == 'E') {
        state_ = State::exponentStart;
        return true;
      }
      return endNumber(c);
    case State::exponentStart:
      if (c == '+' || c == '-') {
        state_ = State::exponentSign;
        return true;
      }
      [[fallthrough]];
    case State::exponentSign:
      state_ = State::exponent;
      return isDigit(c);
    case State::exponent:
      return isDigit(c) || endNumber(c);
    case State::invalid:
      return false;
  }
  return false;
}

bool JsonTextScanner::startValue(char c, bool topLevel) {
  if (c == '{') return open(c, State::objectFirst);
  if (c == '[') return open(c, State::arrayFirst);
  if (c == '"') {
    key_ = false;
    state_ = State::string;
    return true;
  }
  // Scalars other than strings only inside a container.
  if (topLevel) return false;
  static constexpr const char* kLiterals[] = {"true", "false", "null"};
  for (const char* literal : kLiterals) {
    if (c == literal[0]) {
      literalLeft_ = literal + 1;
      state_ = State::literal;
      return true;
    }
  }
  if (c == '-') {
    state_ = State::minus;
    return true;
  }
  if (c == '0') {
    state_ = State::zero;
    return true;
  }
  state_ = State::integer;
  return c >= '1' && c <= '9';
}

bool JsonTextScanner::open(char bracket, State next) {
  open_.push_back(bracket);
  state_ = next;
  return true;
}

bool JsonTextScanner::close() {
  open_.pop_back();
  return endValue();
}

bool JsonTextScanner::endValue() {
  state_ = open_.empty() ? State::end : State::afterValue;
  return true;
}

// A number ends at the first character that cannot continue it, which is
// then read as what follows the value.
bool JsonTextScanner::endNumber(char c) {
  // In "[12]" the ']' ends the number and then closes the array within the same call. The
  // recursion goes one level deep, since afterValue never calls back here.
  state_ = State::afterValue;
  return step(c);
}

}  // namespace orvane
