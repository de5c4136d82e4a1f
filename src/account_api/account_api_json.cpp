/*
 * Strict readers for the JSON of account API answers, plus the device ID and display name rules. A
 * reader returns the checked value or throws an invalidResponse error, so callers need no second
 * check. The text readers build on requiredString and then add their own limits.
 */
#include "account_api/account_api_json.h"

#include <algorithm>

#include "account_api/account_api_exception.h"
#include "core/text.h"

namespace orvane::account_api {

namespace {

bool isControl(char32_t c) { return c <= 0x1F || c == 0x7F; }

// Text that cannot be decoded counts as having a control character. That check also keeps the loop
// from standing still, as a length of 0 would remove nothing.
bool hasControl(std::string_view text) {
  while (!text.empty()) {
    const Utf8CodePoint point = decodeUtf8(text);
    if (point.length == 0) return true;
    if (isControl(point.value)) return true;
    text.remove_prefix(point.length);
  }
  return false;
}

}  // namespace

// The result refers into value, which must outlive it; the same holds for apiList.
const ValueMap& apiObject(const Value& value, std::string_view name) {
  const ValueMap* object = value.ifMap();
  if (!object) throw invalidResponseField(name);
  return *object;
}

const ValueList& apiList(const Value& value, std::string_view name) {
  const ValueList* list = value.ifList();
  if (!list) throw invalidResponseField(name);
  return *list;
}

void requireExactFields(const ValueMap& object, std::initializer_list<std::string_view> names) {
  // Equal sizes plus every name present means no extra keys, provided the names passed in are
  // distinct.
  const bool exact = object.size() == names.size() &&
                     std::all_of(names.begin(), names.end(), [&object](std::string_view n) { return object.contains(n); });
  if (!exact) throw invalidResponse("Account API response has an unexpected shape");
}

std::string requiredString(const ValueMap& object, std::string_view key) {
  const std::string* text = object.get(key).ifString();
  // Outer white space is refused, not trimmed: a shorter trimmed copy shows there was some.
  if (!text || text->empty() || trimUnicode(*text).size() != text->size() || hasControl(*text)) {
    throw invalidResponseField(key);
  }
  return *text;
}

bool isValidDeviceId(std::string_view text) {
  return text.size() >= 8 && text.size() <= 128 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == ':' || c == '-';
         });
}

std::optional<std::string> normalizeDisplayName(std::string_view text) {
  // Collapsing comes first, so the length limit applies to the name as it will be sent.
  std::string normalized = collapseWhiteSpace(text);
  // Counted in UTF-16 units, so a character outside the basic plane, such as most emoji, counts as
  // two.
  const std::size_t length = utf16Length(normalized);
  if (length < 1 || length > 80 || hasControl(normalized)) return std::nullopt;
  return normalized;
}

std::string requiredDeviceId(const ValueMap& object) {
  std::string id;
  try {
    id = requiredString(object, "deviceId");
  } catch (const AccountApiException&) {
    throw invalidResponseField("deviceId");
  }
  if (!isValidDeviceId(id)) throw invalidResponseField("deviceId");
  return id;
}

std::string requiredDisplayName(const ValueMap& object) {
  const std::string name = requiredString(object, "displayName");
  // Unlike normalizeDisplayName, this repairs nothing: a name with a double space inside is an
  // error.
  if (utf16Length(name) > 80 || collapseWhiteSpace(name) != name) throw invalidResponseField("displayName");
  return name;
}

std::string requiredPlatform(const ValueMap& object) {
  const std::string platform = requiredString(object, "platform");
  // The size test must come first, since it makes platform[0] and begin() + 1 valid.
  const bool valid = platform.size() >= 2 && platform.size() <= 32 &&
                     ((platform[0] >= 'a' && platform[0] <= 'z') || (platform[0] >= '0' && platform[0] <= '9')) &&
                     std::all_of(platform.begin() + 1, platform.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
                     });
  if (!valid) throw invalidResponseField("platform");
  return platform;
}

std::int64_t requiredTimestamp(const ValueMap& object, std::string_view key) {
  const std::int64_t* value = object.get(key).ifInt();
  // Both ends are inclusive, so 0 and kMaxApiTimestamp are accepted.
  if (!value || *value < 0 || *value > kMaxApiTimestamp) throw invalidResponseField(key);
  return *value;
}

std::optional<std::int64_t> optionalTimestamp(const ValueMap& object, std::string_view key) {
  // Only null means no value; a negative number or a string still throws.
  if (object.get(key).isNull()) return std::nullopt;
  return requiredTimestamp(object, key);
}

bool requiredBool(const ValueMap& object, std::string_view key) {
  const bool* value = object.get(key).ifBool();
  if (!value) throw invalidResponseField(key);
  return *value;
}

std::optional<std::string> optionalEmail(const ValueMap& object) {
  if (object.get("email").isNull()) return std::nullopt;
  std::string email;
  try {
    email = requiredString(object, "email");
  } catch (const AccountApiException&) {
    throw invalidResponseField("email");
  }
  // Only the length is checked here; an "@" is not required.
  const std::size_t length = utf16Length(email);
  if (length < 3 || length > 320) throw invalidResponseField("email");
  return email;
}

}  // namespace orvane::account_api
