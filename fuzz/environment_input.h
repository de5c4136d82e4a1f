// For the targets that read the environment: the input's lines are its
// variables, "NAME=value" each (a line without "=" is none); the first line
// of a name holds its value, as in a process's environment block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.h"

namespace orvane::fuzz {

class Environment {
 public:
  Environment(const std::uint8_t* data, std::size_t size) {
    std::string_view text = viewOf(data, size);
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      const std::string_view line = text.substr(0, end);
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      const std::size_t equals = line.find('=');
      if (equals != std::string_view::npos) {
        variables_.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
      }
    }
  }

  std::optional<std::string> operator()(std::string_view name) const {
    const auto found = variables_.find(std::string(name));
    return found == variables_.end() ? std::nullopt : std::optional<std::string>(found->second);
  }

 private:
  std::map<std::string, std::string> variables_;
};

}  // namespace orvane::fuzz
