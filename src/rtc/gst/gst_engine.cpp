/*
 * Prepares GStreamer for the process and makes peer connections on webrtcbin. create() checks the
 * needed elements before an engine exists, initialize() does the slow DTLS setup off the loop, and
 * createPeerConnection() validates the configuration before building the connection.
 */
#include "rtc/gst/gst_engine.h"

#include <gst/gst.h>

#include <mutex>
#include <thread>

#include "core/errors.h"
#include "rtc/gst/gst_peer_connection.h"
#include "rtc/ice_server_uri.h"
#include "rtc/rtc_configuration.h"

namespace orvane::rtc::gst {
namespace {

void initGstreamerOnce() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

void requireElement(const char* name) {
  // Only looks the factory up in the registry; no element is made.
  const GstObjectHandle<GstElementFactory> factory(gst_element_factory_find(name));
  if (!factory) throw StateError(std::string("The GStreamer element ") + name + " is not installed");
}

}  // namespace

std::shared_ptr<GstWebRtcEngine> GstWebRtcEngine::create(Loop& loop, EngineOptions options) {
  initGstreamerOnce();
  // Checked up front so that a missing plugin is reported by name here, rather than as a failure
  // while a pipeline is being built.
  for (const char* name : {"webrtcbin", "nicesrc", "dtlsdec", "sctpenc", "appsrc", "videoconvert", "videoscale",
                           "videorate", "capsfilter"}) {
    requireElement(name);
  }
  if (options.codec == VideoCodec::h264) {
    requireElement("x264enc");
    requireElement("rtph264pay");
  } else {
    requireElement("vp8enc");
    requireElement("rtpvp8pay");
  }
  return std::shared_ptr<GstWebRtcEngine>(new GstWebRtcEngine(loop, std::move(options)));
}

Future<void> GstWebRtcEngine::initialize() {
  // Later calls share the first call's future, so the worker thread starts once per engine.
  if (initialized_.valid()) return initialized_;
  Completer<void> done;
  initialized_ = done.future();
  Loop* loop = &loop_;
  // A DTLS decoder makes the process-wide certificate when it is created.
  std::thread([loop, done] {
    // The element is wanted only for the side effect of its creation and is released at once. The
    // thread is detached and holds a plain pointer to the loop, so the loop must outlive it.
    const GstObjectHandle<GstElement> dtls(gst_element_factory_make("dtlsdec", nullptr));
    loop->post([done] { done.complete(); });
  }).detach();
  return initialized_;
}

Future<std::shared_ptr<PeerConnection>> GstWebRtcEngine::createPeerConnection(ValueMap configuration) {
  // A malformed configuration throws from the call itself, while a failure to build the connection
  // arrives through the future.
  auto config = RtcConfiguration::fromMap(configuration);
  translateIceServers(config.iceServers);  // Malformed server URLs are the caller's.
  try {
    std::shared_ptr<PeerConnection> connection = GstPeerConnection::create(loop_, options_, std::move(config));
    return makeReadyFuture(connection);
  } catch (...) {
    return makeFailedFuture<std::shared_ptr<PeerConnection>>(std::current_exception());
  }
}

}  // namespace orvane::rtc::gst
