/*
 * Keeps a growing record of the lines a phone process writes and answers questions about it.
 * Commands go out through send, and replies arrive by callback while the loop runs. A caller
 * therefore takes a mark, sends, runs the loop and then searches from the mark.
 */
#include "e2e/rig/phone_under_test.h"

#include "core/json.h"

namespace orvane::e2e {

PhoneUnderTest::PhoneUnderTest(Loop& loop, std::vector<std::string> argv) {
  process_ = std::make_unique<rtc::testing::PhoneProcess>(loop, std::move(argv),
                                                          [this](const ValueMap& line) { lines_.push_back(line); });
}

void PhoneUnderTest::send(const ValueMap& line) { process_->send(line); }

std::vector<ValueMap> PhoneUnderTest::linesOf(const std::string& type, std::size_t from) const {
  std::vector<ValueMap> found;
  for (std::size_t i = from; i < lines_.size(); ++i) {
    if (lines_[i].get("type") == Value(type)) found.push_back(lines_[i]);
  }
  return found;
}

// The pointer refers into lines_, which may move when another line arrives, so use or copy the
// result before the loop runs again. An empty match accepts the first line of the type.
const ValueMap* PhoneUnderTest::find(const std::string& type, std::size_t from,
                                     const std::function<bool(const ValueMap&)>& match) const {
  for (std::size_t i = from; i < lines_.size(); ++i) {
    if (lines_[i].get("type") == Value(type) && (!match || match(lines_[i]))) return &lines_[i];
  }
  return nullptr;
}

std::string PhoneUnderTest::story(std::size_t last) const {
  // The periodic lines would hide the others: only the latest of each.
  std::vector<const ValueMap*> shown;
  const ValueMap* frames = nullptr;
  const ValueMap* availability = nullptr;
  for (const auto& line : lines_) {
    if (line.get("type") == Value("frames")) {
      frames = &line;
    } else if (line.get("type") == Value("availability")) {
      availability = &line;
    } else {
      shown.push_back(&line);
    }
  }
  std::string text = "phone lines:";
  // With 45 lines and last at 30 this starts at 15; the comparison keeps the unsigned subtraction
  // from wrapping when there are fewer.
  for (std::size_t i = shown.size() > last ? shown.size() - last : 0; i < shown.size(); ++i) {
    text += "\n  " + toJson(Value(*shown[i]));
  }
  for (const ValueMap* latest : {availability, frames}) {
    if (latest) text += "\n  latest: " + toJson(Value(*latest));
  }
  return text;
}

}  // namespace orvane::e2e
