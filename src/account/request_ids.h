// Request identifiers and the text forms the sign-in flows check.
#pragma once

#include <string>
#include <string_view>

namespace orvane::account {

// A new random version 4 UUID text (36 characters, lower-case hex).
std::string newWorkerAuthRequestId();

// ^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$
bool isUuidForm(std::string_view text);

}  // namespace orvane::account
