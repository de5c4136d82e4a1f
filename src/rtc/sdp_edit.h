// Small line-level edits of SDP texts that the GStreamer adapter makes to
// webrtcbin's descriptions. Lines keep their own endings (CRLF or LF).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::rtc {

struct IceCredentials {
  std::string ufrag;
  std::string pwd;
  friend bool operator==(const IceCredentials&, const IceCredentials&) = default;
};

// Sets "a=max-message-size:<size>" in every "m=application" section,
// replacing an existing value or adding the line at the end of the section.
std::string withMaxMessageSize(std::string_view sdp, std::size_t size);

// The "a=max-message-size" of the first "m=application" section.
std::optional<std::size_t> maxMessageSizeOf(std::string_view sdp);

// Replaces every "a=ice-ufrag" and "a=ice-pwd" value.
std::string withIceCredentials(std::string_view sdp, const IceCredentials& credentials);

// The first "a=ice-ufrag" and "a=ice-pwd" values (session or media level).
std::optional<IceCredentials> iceCredentialsOf(std::string_view sdp);

// The "a=mid" of the media section at the index (0-based).
std::optional<std::string> midOfSection(std::string_view sdp, int index);

}  // namespace orvane::rtc
