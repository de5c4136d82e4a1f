// Direct access to the libnice agent behind webrtcbin, for what webrtcbin
// does not offer itself: gathering on chosen addresses only, and ICE
// restarts (new credentials on the same stream, remote candidates and
// connectivity checks forgotten, local candidates signalled again).
#pragma once

#include <gst/gst.h>

#include <optional>
#include <string>
#include <vector>

#include "rtc/gst/gst_handles.h"
#include "rtc/sdp_edit.h"

namespace orvane::rtc::gst {

class IceAgent {
 public:
  // The agent of the webrtcbin; throws StateError when webrtcbin's ICE
  // implementation is not libnice.
  explicit IceAgent(GstElement* webrtcbin);
  ~IceAgent();
  IceAgent(const IceAgent&) = delete;
  IceAgent& operator=(const IceAgent&) = delete;

  // Before any gathering: host candidates only on these addresses.
  void restrictToAddresses(const std::vector<std::string>& addresses);

  // The ICE stream that carries the bundle (the first transport's); none
  // before the first description was set.
  std::optional<unsigned> bundleStreamId(GstElement* webrtcbin) const;

  std::optional<IceCredentials> localCredentials(unsigned streamId) const;
  // Restarts the stream and installs the given local credentials.
  bool restart(unsigned streamId, const IceCredentials& credentials);
  bool setLocalCredentials(unsigned streamId, const IceCredentials& credentials);
  bool setRemoteCredentials(unsigned streamId, const IceCredentials& credentials);
  // The stream's local candidates as SDP attribute values ("candidate:...").
  std::vector<std::string> localCandidates(unsigned streamId) const;

 private:
  GObjectHandle<GObject> agent_;
};

// Random ICE credentials (16 and 32 characters of [A-Za-z0-9+/]).
IceCredentials randomIceCredentials();

}  // namespace orvane::rtc::gst
