// For the targets that fuzz a client through its answers: the first line of
// the input names the call to make, and every further line that is not empty
// is one answer the other side gives, in order. An HTTP answer line is the status code, one
// space and the body ("200 {...}"). Between the status and the space it may
// hold ";reason=<text>" (the reason phrase), ";length=<n>" or ";length=none"
// (the declared length, by default the body's) and ";cut=<n>" (the
// connection closes after that many bytes of the body).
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
  std::string_view body;  // in the line it was read from
  std::string reason;
  std::optional<std::uint64_t> declaredLength;
  std::optional<std::size_t> cutAt;
};

// A decimal number of at most 18 digits.
inline std::optional<std::uint64_t> numberOf(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(digit - '0');
  }
  return value;
}

// None unless the line begins with a three-digit status, its options and a
// space.
inline std::optional<HttpAnswer> httpAnswerOf(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || space < 3) return std::nullopt;
  const auto status = numberOf(line.substr(0, 3));
  if (!status) return std::nullopt;
  HttpAnswer answer{static_cast<int>(*status), line.substr(space + 1), {}, {}, {}};
  answer.declaredLength = answer.body.size();
  std::string_view options = line.substr(3, space - 3);
  while (!options.empty()) {
    if (options[0] != ';') return std::nullopt;
    options.remove_prefix(1);
    const std::string_view option = options.substr(0, options.find(';'));
    options.remove_prefix(option.size());
    const std::size_t equals = option.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view name = option.substr(0, equals);
    const std::string_view value = option.substr(equals + 1);
    if (name == "reason") {
      answer.reason = std::string(value);
    } else if (name == "length" && value == "none") {
      answer.declaredLength.reset();
    } else if (name == "length" && numberOf(value)) {
      answer.declaredLength = numberOf(value);
    } else if (name == "cut" && numberOf(value)) {
      answer.cutAt = static_cast<std::size_t>(*numberOf(value));
    } else {
      return std::nullopt;
    }
  }
  return answer;
}

inline std::vector<HttpAnswer> httpAnswersOf(const std::vector<std::string>& lines) {
  std::vector<HttpAnswer> answers;
  for (const std::string& line : lines) {
    if (auto answer = httpAnswerOf(line)) answers.push_back(std::move(*answer));
  }
  return answers;
}

}  // namespace orvane::fuzz
