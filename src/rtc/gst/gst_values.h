// Conversions between GStreamer/GLib values and ours, and the signal
// connection helper of the adapter.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <string>

#include "core/value.h"

namespace orvane::rtc::gst {

// Numbers, texts, booleans, enums (as their nick), nested structures (as
// maps) and arrays; other kinds become null.
Value toValue(const GValue* value);
// Every field, names unchanged.
ValueMap toValueMap(const GstStructure* structure);

// Takes ownership of a g_malloc'd text.
std::string takeString(gchar* text);

}  // namespace orvane::rtc::gst

namespace orvane::rtc::gst {

// Connects a signal whose user data is a shared relay object: the handler
// receives a std::shared_ptr<R>*, kept alive by GLib for as long as the
// handler can run (released when it is disconnected or the object dies).
template <typename R>
gulong connectRelay(gpointer instance, const char* signal, GCallback callback, const std::shared_ptr<R>& relay) {
  return g_signal_connect_data(
      instance, signal, callback, new std::shared_ptr<R>(relay),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<R>*>(data); }, GConnectFlags(0));
}

template <typename R>
R& relayOf(gpointer data) {
  return **static_cast<std::shared_ptr<R>*>(data);
}

}  // namespace orvane::rtc::gst
