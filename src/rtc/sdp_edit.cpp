/*
 * Edits SDP texts by cutting them into lines, copying the lines out and changing the few that
 * matter. The line views point into the given text, which must outlive them. Functions that care
 * about media sections track the current one by its "m=" line; what comes before the first is
 * session level. keepingMediaDescription combines the helpers: it takes the later offer's
 * credentials, rebuilds the first offer's text and writes them into it.
 */
#include "rtc/sdp_edit.h"

#include <charconv>
#include <functional>
#include <vector>

namespace orvane::rtc {
namespace {

struct Line {
  std::string_view text;    // without its ending
  std::string_view ending;  // "\r\n", "\n" or empty for a last line without one
};

// Joining text and ending of the lines in order gives the input back. "v=0\r\ns=-" becomes {"v=0",
// "\r\n"} and {"s=-", ""}; an empty input gives no lines.
std::vector<Line> splitLines(std::string_view sdp) {
  std::vector<Line> lines;
  while (!sdp.empty()) {
    const auto nl = sdp.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back({sdp, {}});
      break;
    }
    const bool crlf = nl > 0 && sdp[nl - 1] == '\r';
    lines.push_back({sdp.substr(0, crlf ? nl - 1 : nl), sdp.substr(crlf ? nl - 1 : nl, crlf ? 2 : 1)});
    sdp.remove_prefix(nl + 1);
  }
  return lines;
}

std::string_view lineEnding(const std::vector<Line>& lines) {
  for (const auto& line : lines) {
    if (!line.ending.empty()) return line.ending;
  }
  return "\r\n";
}

// The colon is part of the prefix, so a longer attribute name that starts the same does not match.
// "a=mid:" alone gives an empty value, not none.
std::optional<std::string_view> attributeValue(std::string_view line, std::string_view name) {
  const std::string prefix = "a=" + std::string(name) + ":";
  if (!line.starts_with(prefix)) return std::nullopt;
  return line.substr(prefix.size());
}

std::vector<std::string_view> mediaLines(const std::vector<Line>& lines) {
  std::vector<std::string_view> media;
  for (const auto& line : lines) {
    // Keeps the kind alone, "m=video" of "m=video 9 ...", so a changed port or payload list does
    // not count as a difference.
    if (line.text.starts_with("m=")) media.push_back(line.text.substr(0, line.text.find(' ')));
  }
  return media;
}

}  // namespace

std::string withMaxMessageSize(std::string_view sdp, std::size_t size) {
  const auto lines = splitLines(sdp);
  const std::string attribute = "a=max-message-size:" + std::to_string(size);
  const auto eol = lineEnding(lines);
  std::string out;
  bool inApplication = false;
  bool written = false;
  auto closeSection = [&] {
    if (inApplication && !written) out.append(attribute).append(eol);
  };
  for (const auto& line : lines) {
    if (line.text.starts_with("m=")) {
      // Must run before the flags change, since it looks at the section that is ending.
      closeSection();
      inApplication = line.text.starts_with("m=application");
      written = false;
    } else if (inApplication && attributeValue(line.text, "max-message-size")) {
      // The first value line is replaced where it stands; further ones in the same section are
      // dropped.
      if (!written) out.append(attribute).append(line.ending.empty() ? eol : line.ending);
      written = true;
      continue;
    }
    out.append(line.text).append(line.ending);
    // An unterminated last line needs an ending first, or the attribute that closeSection adds
    // below would run on in the same line.
    if (line.ending.empty() && &line == &lines.back() && inApplication && !written) out.append(eol);
  }
  closeSection();
  return out;
}

std::optional<std::size_t> maxMessageSizeOf(std::string_view sdp) {
  bool inApplication = false;
  for (const auto& line : splitLines(sdp)) {
    if (line.text.starts_with("m=")) {
      if (inApplication) return std::nullopt;
      inApplication = line.text.starts_with("m=application");
    } else if (inApplication) {
      if (auto value = attributeValue(line.text, "max-message-size")) {
        std::size_t size = 0;
        auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), size);
        // The whole value has to be a number: "64k", an empty value and one too large for size_t
        // all give none.
        if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
        return size;
      }
    }
  }
  return std::nullopt;
}

std::string withIceCredentials(std::string_view sdp, const IceCredentials& credentials) {
  std::string out;
  for (const auto& line : splitLines(sdp)) {
    if (attributeValue(line.text, "ice-ufrag")) {
      out.append("a=ice-ufrag:").append(credentials.ufrag);
    } else if (attributeValue(line.text, "ice-pwd")) {
      out.append("a=ice-pwd:").append(credentials.pwd);
    } else {
      out.append(line.text);
    }
    out.append(line.ending);
  }
  return out;
}

std::optional<IceCredentials> iceCredentialsOf(std::string_view sdp) {
  std::optional<std::string_view> ufrag;
  std::optional<std::string_view> pwd;
  for (const auto& line : splitLines(sdp)) {
    if (!ufrag) ufrag = attributeValue(line.text, "ice-ufrag");
    if (!pwd) pwd = attributeValue(line.text, "ice-pwd");
  }
  if (!ufrag || !pwd) return std::nullopt;
  return IceCredentials{std::string(*ufrag), std::string(*pwd)};
}

std::string keepingMediaDescription(std::string_view laterOffer, std::string_view firstOffer) {
  const auto later = splitLines(laterOffer);
  const auto first = splitLines(firstOffer);
  const auto credentials = iceCredentialsOf(laterOffer);
  // Without both credentials in the later offer there is nothing to put into the first text, so
  // the later one is returned here too.
  if (!credentials || mediaLines(later) != mediaLines(first)) return std::string(laterOffer);
  std::optional<std::string_view> origin;
  for (const auto& line : later) {
    if (line.text.starts_with("o=")) {
      origin = line.text;
      break;
    }
  }
  std::string out;
  for (const auto& line : first) {
    // Candidates of the first offer belong to an earlier gathering; the
    // current ones are trickled.
    if (line.text.starts_with("a=candidate:") || line.text == "a=end-of-candidates") continue;
    out.append(origin && line.text.starts_with("o=") ? *origin : line.text).append(line.ending);
  }
  return withIceCredentials(out, *credentials);
}

std::optional<std::string> midOfSection(std::string_view sdp, int index) {
  // Starts at -1 so that the first "m=" line makes it 0 and session lines match no index from 0
  // up.
  int section = -1;
  for (const auto& line : splitLines(sdp)) {
    if (line.text.starts_with("m=")) {
      ++section;
    } else if (section == index) {
      if (auto mid = attributeValue(line.text, "mid")) return std::string(*mid);
    }
  }
  return std::nullopt;
}

}  // namespace orvane::rtc
