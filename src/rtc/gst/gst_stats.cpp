/*
 * Flattens a statistics reply into a list: each field that holds a nested structure becomes one
 * entry, with its type, id and timestamp lifted out of the field map into members of their own.
 */
#include "rtc/gst/gst_stats.h"

#include "rtc/gst/gst_values.h"

namespace orvane::rtc::gst {

std::vector<RawStats> readGstStats(const GstStructure* reply) {
  std::vector<RawStats> entries;
  const gint n = gst_structure_n_fields(reply);
  for (gint i = 0; i < n; ++i) {
    const gchar* name = gst_structure_nth_field_name(reply, static_cast<guint>(i));
    const GValue* value = gst_structure_get_value(reply, name);
    if (G_VALUE_TYPE(value) != GST_TYPE_STRUCTURE) continue;
    const GstStructure* stat = gst_value_get_structure(value);
    if (!stat) continue;
    RawStats entry;
    entry.fields = toValueMap(stat);
    const Value type = entry.fields.get("type");
    const Value id = entry.fields.get("id");
    const Value timestamp = entry.fields.get("timestamp");
    entry.type = type.isString() ? type.asString() : "";
    // Without a text id the entry takes the name of the field it was stored under.
    entry.id = id.isString() ? id.asString() : name;
    entry.timestampMs = timestamp.isNumber() ? timestamp.asNumber() : 0;
    // These three already live in members, so the map keeps just the remaining fields.
    entry.fields.remove("type");
    entry.fields.remove("id");
    entry.fields.remove("timestamp");
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace orvane::rtc::gst
