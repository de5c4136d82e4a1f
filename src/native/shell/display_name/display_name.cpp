/*
 * Makes one blocking property call over a connection opened for that call alone, then trims and
 * checks the answer. A failed connection, a failed call, an unreadable reply and an unusable name
 * all come back as none.
 */
#include "native/shell/display_name/display_name.h"

#include <systemd/sd-bus.h>

#include "core/text.h"
#include "platform/bus/bus_connection.h"

namespace orvane::shell {
namespace {

constexpr std::uint64_t kCallTimeoutMicros = 2'000'000;
constexpr std::size_t kMaxNameBytes = 256;

}  // namespace

std::optional<std::string> prettyHostName(const std::optional<std::string>& busAddress) {
  platform::BusConnection bus;
  try {
    bus = busAddress ? platform::openBusAt(*busAddress) : platform::openSystemBus();
  } catch (const platform::BusConnectionException&) {
    return std::nullopt;
  }
  sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutMicros);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int result = sd_bus_call_method(bus.get(), "org.freedesktop.hostname1", "/org/freedesktop/hostname1",
                                  "org.freedesktop.DBus.Properties", "Get", &error, &reply, "ss",
                                  "org.freedesktop.hostname1", "PrettyHostname");
  sd_bus_error_free(&error);
  // A failed call leaves reply null, so there is nothing to release here.
  if (result < 0) return std::nullopt;
  const char* value = nullptr;
  std::optional<std::string> name;
  if (sd_bus_message_read(reply, "v", "s", &value) >= 0 && value) {
    std::string_view trimmed = trimUnicode(value);
    // The limit counts bytes after trimming, and a longer name is refused, not cut. The copy is
    // needed because trimmed points into reply, which is released below.
    if (!trimmed.empty() && trimmed.size() <= kMaxNameBytes) name = std::string(trimmed);
  }
  sd_bus_message_unref(reply);
  return name;
}

}  // namespace orvane::shell
