/*
 * Copies GLib values into Value objects by their type. toValue and toValueMap call each other, so
 * structures and arrays nested to any depth are converted down to their leaves.
 */
#include "rtc/gst/gst_values.h"

#include "rtc/gst/gst_handles.h"

namespace orvane::rtc::gst {

Value toValue(const GValue* value) {
  const GType type = G_VALUE_TYPE(value);
  // Switching on the fundamental type lets a concrete enum type reach G_TYPE_ENUM. The GStreamer
  // types are registered at run time and cannot be case labels, so they are compared after the
  // switch.
  switch (G_TYPE_FUNDAMENTAL(type)) {
    case G_TYPE_BOOLEAN: return Value(static_cast<bool>(g_value_get_boolean(value)));
    case G_TYPE_INT: return Value(g_value_get_int(value));
    case G_TYPE_UINT: return Value(static_cast<long long>(g_value_get_uint(value)));
    case G_TYPE_LONG: return Value(static_cast<long long>(g_value_get_long(value)));
    case G_TYPE_ULONG: return Value(static_cast<long long>(g_value_get_ulong(value)));
    case G_TYPE_INT64: return Value(static_cast<long long>(g_value_get_int64(value)));
    case G_TYPE_UINT64: return Value(static_cast<long long>(g_value_get_uint64(value)));
    case G_TYPE_FLOAT: return Value(static_cast<double>(g_value_get_float(value)));
    case G_TYPE_DOUBLE: return Value(g_value_get_double(value));
    case G_TYPE_STRING: {
      const gchar* text = g_value_get_string(value);
      return text ? Value(std::string(text)) : Value();
    }
    case G_TYPE_ENUM: {
      // The nick can only be looked up while the enum class is referenced; the handle drops that
      // reference on return, after the nick has been copied.
      const Handle<GEnumClass, g_type_class_unref> klass(static_cast<GEnumClass*>(g_type_class_ref(type)));
      GEnumValue* entry = g_enum_get_value(klass.get(), g_value_get_enum(value));
      // A number that the enum does not define is kept as an integer.
      return entry ? Value(std::string(entry->value_nick)) : Value(g_value_get_enum(value));
    }
    default:
      break;
  }
  if (type == GST_TYPE_STRUCTURE) {
    const GstStructure* structure = gst_value_get_structure(value);
    return structure ? Value(toValueMap(structure)) : Value();
  }
  if (type == GST_TYPE_ARRAY || type == GST_TYPE_LIST) {
    ValueList list;
    const guint n = type == GST_TYPE_ARRAY ? gst_value_array_get_size(value) : gst_value_list_get_size(value);
    for (guint i = 0; i < n; ++i) {
      list.push_back(toValue(type == GST_TYPE_ARRAY ? gst_value_array_get_value(value, i)
                                                    : gst_value_list_get_value(value, i)));
    }
    return list;
  }
  return Value();
}

ValueMap toValueMap(const GstStructure* structure) {
  ValueMap map;
  const gint n = gst_structure_n_fields(structure);
  for (gint i = 0; i < n; ++i) {
    const gchar* name = gst_structure_nth_field_name(structure, static_cast<guint>(i));
    map.append(name, toValue(gst_structure_get_value(structure, name)));
  }
  return map;
}

std::string takeString(gchar* text) {
  // The handle owns the text from here, so it is released even if the copy throws. Null gives an
  // empty string.
  const TextHandle owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

}  // namespace orvane::rtc::gst
