// Owners of GStreamer and GLib handles: a C handle in a unique_ptr with the
// function that releases it, so that every path out of a scope, an
// exception included, lets go of what the scope took.
#pragma once

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <memory>

namespace orvane::rtc::gst {

template <auto Release>
struct Releaser {
  template <typename T>
  void operator()(T* handle) const {
    if (handle) Release(handle);
  }
};

template <typename T, auto Release>
using Handle = std::unique_ptr<T, Releaser<Release>>;

// A reference to a GstObject (elements, pads, transceivers, transports).
template <typename T>
using GstObjectHandle = Handle<T, gst_object_unref>;
// A reference to any other GObject.
template <typename T>
using GObjectHandle = Handle<T, g_object_unref>;

using StructureHandle = Handle<GstStructure, gst_structure_free>;
using CapsHandle = Handle<GstCaps, gst_caps_unref>;
using PromiseHandle = Handle<GstPromise, gst_promise_unref>;
using SampleHandle = Handle<GstSample, gst_sample_unref>;
using IteratorHandle = Handle<GstIterator, gst_iterator_free>;
using SdpMessageHandle = Handle<GstSDPMessage, gst_sdp_message_free>;
using SessionDescriptionHandle = Handle<GstWebRTCSessionDescription, gst_webrtc_session_description_free>;
using ErrorHandle = Handle<GError, g_error_free>;
using BytesHandle = Handle<GBytes, g_bytes_unref>;
using ArrayHandle = Handle<GArray, g_array_unref>;
using TextHandle = Handle<gchar, g_free>;

}  // namespace orvane::rtc::gst
