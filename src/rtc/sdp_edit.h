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

// A later offer that keeps the media description of the first one: the
// first offer's text (without its candidates, which belong to an earlier
// gathering) with the later offer's origin ("o=") line and ICE credentials, so that the peer sees the same tracks, streams and SSRCs
// again and only an ICE restart where there is one. The later offer as it
// is when the two differ in their media sections (number or kind).
std::string keepingMediaDescription(std::string_view laterOffer, std::string_view firstOffer);

// The "a=mid" of the media section at the index (0-based).
std::optional<std::string> midOfSection(std::string_view sdp, int index);

}  // namespace orvane::rtc
