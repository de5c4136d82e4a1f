// The sentences the host shows for failures, chosen from the failure's type
// and code; only a control-plane refusal's text and a channel error's
// message (unless it names connection internals) pass through as they are.
#pragma once

#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::host {

inline constexpr const char* kNetworkSentence =
    "The connection service could not be reached. Check this computer\u2019s network and try again.";

// Any of the words occurs in the text.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> words);

// The trimmed, lower-cased message names socket, handshake or address details.
bool hostMessageContainsConnectionImplementationDetails(std::string_view message);

// The sentence for a session failure; the groups are tested in order.
std::string hostSessionFailureMessage(const std::optional<std::string>& message);

// The user-facing text of any failure.
std::string readableError(const std::exception_ptr& error);

}  // namespace orvane::host
