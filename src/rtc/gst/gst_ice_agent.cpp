#include "rtc/gst/gst_ice_agent.h"

#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include "core/errors.h"

namespace orvane::rtc::gst {
namespace {

NiceAgent* asNice(GObject* agent) { return NICE_AGENT(agent); }

std::string randomText(std::size_t length) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text.push_back(kAlphabet[g_random_int_range(0, 64)]);
  return text;
}

}  // namespace

IceCredentials randomIceCredentials() { return {randomText(16), randomText(32)}; }

IceAgent::IceAgent(GstElement* webrtcbin) {
  GObject* ice = nullptr;
  g_object_get(webrtcbin, "ice-agent", &ice, nullptr);
  if (ice && g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
    g_object_get(ice, "agent", &agent_, nullptr);
  }
  if (ice) g_object_unref(ice);
  if (!agent_ || !NICE_IS_AGENT(agent_)) {
    if (agent_) g_object_unref(agent_);
    throw StateError("webrtcbin's ICE agent is not libnice");
  }
}

IceAgent::~IceAgent() {
  if (agent_) g_object_unref(agent_);
}

void IceAgent::restrictToAddresses(const std::vector<std::string>& addresses) {
  for (const auto& text : addresses) {
    NiceAddress address;
    nice_address_init(&address);
    if (!nice_address_set_from_string(&address, text.c_str())) {
      throw ArgumentError("Not an IP address: " + text);
    }
    nice_agent_add_local_address(asNice(agent_), &address);
  }
}

std::optional<unsigned> IceAgent::bundleStreamId(GstElement* webrtcbin) const {
  GstWebRTCDTLSTransport* dtls = nullptr;
  GArray* transceivers = nullptr;
  g_signal_emit_by_name(webrtcbin, "get-transceivers", &transceivers);
  if (transceivers) {
    for (guint i = 0; i < transceivers->len && !dtls; ++i) {
      auto* transceiver = g_array_index(transceivers, GstWebRTCRTPTransceiver*, i);
      GstWebRTCRTPSender* sender = nullptr;
      g_object_get(transceiver, "sender", &sender, nullptr);
      if (sender) {
        g_object_get(sender, "transport", &dtls, nullptr);
        gst_object_unref(sender);
      }
    }
    g_array_unref(transceivers);
  }
  if (!dtls) {
    GstWebRTCSCTPTransport* sctp = nullptr;
    g_object_get(webrtcbin, "sctp-transport", &sctp, nullptr);
    if (sctp) {
      g_object_get(sctp, "transport", &dtls, nullptr);
      gst_object_unref(sctp);
    }
  }
  if (!dtls) return std::nullopt;
  GstWebRTCICETransport* iceTransport = nullptr;
  g_object_get(dtls, "transport", &iceTransport, nullptr);
  gst_object_unref(dtls);
  if (!iceTransport) return std::nullopt;
  std::optional<unsigned> id;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(iceTransport), "stream")) {
    GObject* stream = nullptr;
    g_object_get(iceTransport, "stream", &stream, nullptr);
    if (stream) {
      guint streamId = 0;
      g_object_get(stream, "stream-id", &streamId, nullptr);
      if (streamId != 0) id = streamId;
      g_object_unref(stream);
    }
  }
  gst_object_unref(iceTransport);
  return id;
}

std::optional<IceCredentials> IceAgent::localCredentials(unsigned streamId) const {
  gchar* ufrag = nullptr;
  gchar* pwd = nullptr;
  if (!nice_agent_get_local_credentials(asNice(agent_), streamId, &ufrag, &pwd)) return std::nullopt;
  IceCredentials credentials{ufrag ? ufrag : "", pwd ? pwd : ""};
  g_free(ufrag);
  g_free(pwd);
  return credentials;
}

bool IceAgent::restart(unsigned streamId, const IceCredentials& credentials) {
  if (!nice_agent_restart_stream(asNice(agent_), streamId)) return false;
  return setLocalCredentials(streamId, credentials);
}

bool IceAgent::setLocalCredentials(unsigned streamId, const IceCredentials& credentials) {
  return nice_agent_set_local_credentials(asNice(agent_), streamId, credentials.ufrag.c_str(),
                                          credentials.pwd.c_str());
}

bool IceAgent::setRemoteCredentials(unsigned streamId, const IceCredentials& credentials) {
  return nice_agent_set_remote_credentials(asNice(agent_), streamId, credentials.ufrag.c_str(),
                                           credentials.pwd.c_str());
}

std::vector<std::string> IceAgent::localCandidates(unsigned streamId) const {
  std::vector<std::string> out;
  GSList* candidates = nice_agent_get_local_candidates(asNice(agent_), streamId, NICE_COMPONENT_TYPE_RTP);
  for (GSList* item = candidates; item; item = item->next) {
    auto* candidate = static_cast<NiceCandidate*>(item->data);
    gchar* text = nice_agent_generate_local_candidate_sdp(asNice(agent_), candidate);
    std::string sdp = text ? text : "";
    g_free(text);
    if (sdp.starts_with("a=")) sdp.erase(0, 2);
    if (!sdp.empty()) out.push_back(std::move(sdp));
  }
  g_slist_free_full(candidates, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  return out;
}

}  // namespace orvane::rtc::gst
