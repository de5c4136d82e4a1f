/*
 * Reaches through webrtcbin to the libnice agent underneath, for ICE work on that agent directly:
 * limiting local addresses, reading and setting credentials, restarting a stream and listing its
 * candidates. The constructor finds the agent and refuses any other kind. The per-stream methods
 * take a libnice stream id, which bundleStreamId() finds by walking webrtcbin's transport objects.
 */
#include "rtc/gst/gst_ice_agent.h"

#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include "core/errors.h"

namespace orvane::rtc::gst {
namespace {

NiceAgent* asNice(GObject* agent) { return NICE_AGENT(agent); }

// A list of candidates and the candidates in it.
struct CandidateListReleaser {
  // libnice hands the caller both the list and its candidates, so freeing the nodes alone would
  // leak.
  void operator()(GSList* list) const { g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free)); }
};

std::string randomText(std::size_t length) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // The upper bound is exclusive: indexes run from 0 to 63, covering the 64 characters and leaving
  // out the terminating null.
  for (std::size_t i = 0; i < length; ++i) text.push_back(kAlphabet[g_random_int_range(0, 64)]);
  return text;
}

}  // namespace

// ICE asks for at least 4 characters in the ufrag and 22 in the password, from letters, digits,
// "+" and "/"; 16 and 32 meet that.
IceCredentials randomIceCredentials() { return {randomText(16), randomText(32)}; }

IceAgent::IceAgent(GstElement* webrtcbin) {
  GObject* raw = nullptr;
  g_object_get(webrtcbin, "ice-agent", &raw, nullptr);
  const GObjectHandle<GObject> ice(raw);
  GObject* agent = nullptr;
  // g_object_get on an unknown property only logs a warning, so the property is looked up first.
  // If it is absent, agent stays null and the check below throws.
  if (ice && g_object_class_find_property(G_OBJECT_GET_CLASS(ice.get()), "agent")) {
    g_object_get(ice.get(), "agent", &agent, nullptr);
  }
  // The reference is taken over before the type check, so it is released even when the constructor
  // throws.
  agent_.reset(agent);
  if (!agent_ || !NICE_IS_AGENT(agent_.get())) throw StateError("webrtcbin's ICE agent is not libnice");
}

IceAgent::~IceAgent() = default;

void IceAgent::restrictToAddresses(const std::vector<std::string>& addresses) {
  for (const auto& text : addresses) {
    NiceAddress address;
    nice_address_init(&address);
    if (!nice_address_set_from_string(&address, text.c_str())) {
      throw ArgumentError("Not an IP address: " + text);
    }
    nice_agent_add_local_address(asNice(agent_.get()), &address);
  }
}

// Follows sender or SCTP transport to the DTLS transport, then to its ICE transport, then to the
// libnice stream. A missing link gives nullopt, for example before the transports exist.
std::optional<unsigned> IceAgent::bundleStreamId(GstElement* webrtcbin) const {
  GstObjectHandle<GstWebRTCDTLSTransport> dtls;
  GArray* rawTransceivers = nullptr;
  g_signal_emit_by_name(webrtcbin, "get-transceivers", &rawTransceivers);
  if (const ArrayHandle transceivers(rawTransceivers); transceivers) {
    // Stops at the first sender that has a transport; with everything bundled, the others share
    // it.
    for (guint i = 0; i < transceivers->len && !dtls; ++i) {
      auto* transceiver = g_array_index(transceivers.get(), GstWebRTCRTPTransceiver*, i);
      GstWebRTCRTPSender* rawSender = nullptr;
      g_object_get(transceiver, "sender", &rawSender, nullptr);
      if (const GstObjectHandle<GstWebRTCRTPSender> sender(rawSender); sender) {
        GstWebRTCDTLSTransport* transport = nullptr;
        g_object_get(sender.get(), "transport", &transport, nullptr);
        dtls.reset(transport);
      }
    }
  }
  // A connection with data channels only has no transceiver to ask, so the SCTP transport leads to
  // the same DTLS transport.
  if (!dtls) {
    GstWebRTCSCTPTransport* rawSctp = nullptr;
    g_object_get(webrtcbin, "sctp-transport", &rawSctp, nullptr);
    if (const GstObjectHandle<GstWebRTCSCTPTransport> sctp(rawSctp); sctp) {
      GstWebRTCDTLSTransport* transport = nullptr;
      g_object_get(sctp.get(), "transport", &transport, nullptr);
      dtls.reset(transport);
    }
  }
  if (!dtls) return std::nullopt;
  GstWebRTCICETransport* rawIce = nullptr;
  g_object_get(dtls.get(), "transport", &rawIce, nullptr);
  const GstObjectHandle<GstWebRTCICETransport> iceTransport(rawIce);
  if (!iceTransport) return std::nullopt;
  // The stream belongs to the libnice kind of ICE transport, not to the base class, so its
  // presence is checked before reading.
  if (!g_object_class_find_property(G_OBJECT_GET_CLASS(iceTransport.get()), "stream")) return std::nullopt;
  GObject* rawStream = nullptr;
  g_object_get(iceTransport.get(), "stream", &rawStream, nullptr);
  const GObjectHandle<GObject> stream(rawStream);
  if (!stream) return std::nullopt;
  guint streamId = 0;
  g_object_get(stream.get(), "stream-id", &streamId, nullptr);
  // libnice numbers its streams from 1, so 0 means that no stream was assigned.
  if (streamId == 0) return std::nullopt;
  return streamId;
}

std::optional<IceCredentials> IceAgent::localCredentials(unsigned streamId) const {
  gchar* rawUfrag = nullptr;
  gchar* rawPwd = nullptr;
  const bool got = nice_agent_get_local_credentials(asNice(agent_.get()), streamId, &rawUfrag, &rawPwd);
  // Both texts are owned before the result is looked at, so they are freed on the failure path
  // too.
  const TextHandle ufrag(rawUfrag);
  const TextHandle pwd(rawPwd);
  if (!got) return std::nullopt;
  return IceCredentials{ufrag ? ufrag.get() : "", pwd ? pwd.get() : ""};
}

bool IceAgent::restart(unsigned streamId, const IceCredentials& credentials) {
  // The restart makes fresh credentials of its own, so ours must be set after it or they would be
  // overwritten. If setting them fails, the result is false although the stream has already
  // restarted.
  if (!nice_agent_restart_stream(asNice(agent_.get()), streamId)) return false;
  return setLocalCredentials(streamId, credentials);
}

bool IceAgent::setLocalCredentials(unsigned streamId, const IceCredentials& credentials) {
  return nice_agent_set_local_credentials(asNice(agent_.get()), streamId, credentials.ufrag.c_str(),
                                          credentials.pwd.c_str());
}

bool IceAgent::setRemoteCredentials(unsigned streamId, const IceCredentials& credentials) {
  return nice_agent_set_remote_credentials(asNice(agent_.get()), streamId, credentials.ufrag.c_str(),
                                           credentials.pwd.c_str());
}

std::vector<std::string> IceAgent::localCandidates(unsigned streamId) const {
  std::vector<std::string> out;
  const std::unique_ptr<GSList, CandidateListReleaser> candidates(
      nice_agent_get_local_candidates(asNice(agent_.get()), streamId, NICE_COMPONENT_TYPE_RTP));
  for (GSList* item = candidates.get(); item; item = item->next) {
    auto* candidate = static_cast<NiceCandidate*>(item->data);
    const TextHandle text(nice_agent_generate_local_candidate_sdp(asNice(agent_.get()), candidate));
    std::string sdp = text ? text.get() : "";
    // Drops the SDP line prefix, so "a=candidate:1 ..." becomes "candidate:1 ...". A candidate
    // that yields no text is left out.
    if (sdp.starts_with("a=")) sdp.erase(0, 2);
    if (!sdp.empty()) out.push_back(std::move(sdp));
  }
  return out;
}

}  // namespace orvane::rtc::gst
