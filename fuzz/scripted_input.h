// For the targets that fuzz a client through its answers: the first line of
// the input names the call to make, and every further line that is not empty
// is one answer the other side gives, in order. An HTTP answer line is the status code, one
// space and the body ("200 {...}").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::fuzz {

struct ScriptedInput {
  std::string call;
  std::vector<std::string> answers;
};

inline ScriptedInput scriptOf(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ScriptedInput script;
  std::size_t end = text.find('\n');
  script.call = std::string(text.substr(0, end));
  while (end != std::string_view::npos) {
    text.remove_prefix(end + 1);
    end = text.find('\n');
    if (text.substr(0, end).empty()) continue;
    script.answers.emplace_back(text.substr(0, end));
  }
  return script;
}

struct HttpAnswer {
  int status = 0;
  std::string body;
};

// None unless the line begins with a three-digit status and a space.
inline std::optional<HttpAnswer> httpAnswerOf(std::string_view line) {
  if (line.size() < 4 || line[3] != ' ') return std::nullopt;
  int status = 0;
  for (char digit : line.substr(0, 3)) {
    if (digit < '0' || digit > '9') return std::nullopt;
    status = status * 10 + (digit - '0');
  }
  return HttpAnswer{status, std::string(line.substr(4))};
}

inline std::vector<HttpAnswer> httpAnswersOf(const std::vector<std::string>& lines) {
  std::vector<HttpAnswer> answers;
  for (const std::string& line : lines) {
    if (auto answer = httpAnswerOf(line)) answers.push_back(std::move(*answer));
  }
  return answers;
}

}  // namespace orvane::fuzz
