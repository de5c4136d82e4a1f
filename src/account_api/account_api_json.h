// Strict readers of account API answers; each failure is an
// AccountApiException of kind invalidResponse.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"

namespace orvane::account_api {

inline constexpr std::int64_t kMaxApiTimestamp = 9007199254740991;

const ValueMap& apiObject(const Value& value, std::string_view name);
const ValueList& apiList(const Value& value, std::string_view name);
// "Account API response has an unexpected shape" unless the keys are exactly these.
void requireExactFields(const ValueMap& object, std::initializer_list<std::string_view> names);
// Not empty, no surrounding white space, no control characters.
std::string requiredString(const ValueMap& object, std::string_view key);
std::string requiredDeviceId(const ValueMap& object);
std::string requiredDisplayName(const ValueMap& object);
std::string requiredPlatform(const ValueMap& object);
std::int64_t requiredTimestamp(const ValueMap& object, std::string_view key);
std::optional<std::int64_t> optionalTimestamp(const ValueMap& object, std::string_view key);
bool requiredBool(const ValueMap& object, std::string_view key);
std::optional<std::string> optionalEmail(const ValueMap& object);

// 8 to 128 of A-Z a-z 0-9 . _ : -
bool isValidDeviceId(std::string_view text);
// Trimmed, runs of white space made one space; none when the result is not
// 1 to 80 characters without control characters.
std::optional<std::string> normalizeDisplayName(std::string_view text);

}  // namespace orvane::account_api
