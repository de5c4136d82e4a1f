/*
 * Turns JSON descriptions of STUN and TURN servers into IceServer values and writes them back.
 * parseIceServers checks the outer list and hands each item to fromJson, which checks the URLs
 * before the optional username and credential. The first broken rule throws, so no partial list is
 * returned.
 */
#include "protocol/ice_server.h"

#include <utility>

#include "core/errors.h"
#include "protocol/field_readers.h"
#include "protocol/ice_url.h"
#include "protocol/text_bounds.h"

namespace orvane::protocol {
namespace {

constexpr std::size_t kMaxServers = 8;
constexpr std::size_t kMaxUrls = 8;
constexpr std::size_t kMaxUsernameSize = 1024;
constexpr std::size_t kMaxCredentialSize = 4096;

// Count errors carry the number of items as their source, not the list itself.
Value countOf(const ValueList& list) { return Value(static_cast<std::int64_t>(list.size())); }

}  // namespace

IceServer::IceServer(std::vector<std::string> urls, std::optional<std::string> username,
                     std::optional<std::string> credential)
    : urls_(std::move(urls)), username_(std::move(username)), credential_(std::move(credential)) {}

IceServer IceServer::fromJson(const ValueMap& json) {
  // A missing "urls" reads as null and so fails the array test just below.
  const Value& urlsValue = json.get("urls");
  const ValueList* list = urlsValue.ifList();
  if (list == nullptr) {
    throw ProtocolFormatException("urls must be an array", urlsValue);
  }
  // Checked before reserve and the loop, so an oversized list is refused without looking at its
  // items.
  if (list->size() > kMaxUrls) {
    throw ProtocolFormatException("urls exceeds the maximum item count", countOf(*list));
  }
  std::vector<std::string> urls;
  urls.reserve(list->size());
  for (const Value& item : *list) {
    const std::string* url = item.ifString();
    if (url == nullptr || !isBoundedIceUrl(*url)) {
      throw ProtocolFormatException("Every ICE URL must be a bounded STUN or TURN URL", item);
    }
    urls.push_back(*url);
  }
  // Reached only for an empty array, because any bad item has already thrown.
  if (urls.empty()) {
    throw ProtocolFormatException("At least one ICE URL is required");
  }
  std::optional<std::string> username = optionalBoundedString(json, "username", kMaxUsernameSize);
  std::optional<std::string> credential =
      optionalBoundedString(json, "credential", kMaxCredentialSize);
  return IceServer(std::move(urls), std::move(username), std::move(credential));
}

ValueMap IceServer::toJson() const {
  ValueList urls(urls_.begin(), urls_.end());
  ValueMap json;
  json.append("urls", Value(std::move(urls)));
  // Tests presence, not content: an empty username is still written.
  if (username_) {
    json.append("username", Value(*username_));
  }
  if (credential_) {
    json.append("credential", Value(*credential_));
  }
  return json;
}

ValueMap IceServer::toWebRtcConfiguration() const { return toJson(); }

std::vector<IceServer> parseIceServers(const Value& value) {
  // Null means no servers, while a present list may also be empty.
  if (value.isNull()) {
    return {};
  }
  const ValueList* list = value.ifList();
  if (list == nullptr) {
    throw ProtocolFormatException("iceServers must be an array", value);
  }
  if (list->size() > kMaxServers) {
    throw ProtocolFormatException("iceServers exceeds the maximum item count", countOf(*list));
  }
  std::vector<IceServer> servers;
  servers.reserve(list->size());
  for (const Value& item : *list) {
    // The "[]" in the name marks an item, so its error cannot be confused with one about the list
    // itself.
    servers.push_back(IceServer::fromJson(stringMap(item, "iceServers[]")));
  }
  return servers;
}

}  // namespace orvane::protocol
