// Percent-encoding of text for URIs and file names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

enum class SpaceEncoding { percent, plus };

// Every byte except ASCII letters, digits and the given punctuation becomes
// "%XX" with upper-case hex digits; with SpaceEncoding::plus a space becomes
// "+" (form encoding).
std::string percentEncode(std::string_view text, std::string_view plainPunctuation,
                          SpaceEncoding space = SpaceEncoding::percent);

// A URI component as path segments and storage keys carry it: letters,
// digits and -_.!~*'() stay, every other UTF-8 byte becomes "%XX".
std::string encodeUriComponent(std::string_view text);

// Every "%XX" escape (either case of hex digit) turned back into its byte;
// none when an escape is broken. "+" stays as it is.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace orvane
