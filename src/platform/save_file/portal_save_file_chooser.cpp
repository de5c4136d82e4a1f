/*
 * Holds the portal conversation behind choose(): a detached thread runs askPortal, which blocks
 * until the user answers, and posts the choice to the loop that was current when choose() was
 * called. The thread subscribes to the answer signal, sends the call, then pumps the bus until
 * onResponse has filled the Waiting on its stack. portalResponseOf and pathOfFileUri turn the
 * signal body into a local path.
 */
#include "platform/save_file/portal_save_file_chooser.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "core/async/loop.h"
#include "core/percent_encoding.h"
#include "platform/bus/bus_connection.h"
#include "platform/crypto.h"

namespace orvane::platform {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";

struct Waiting {
  bool answered = false;
  PortalResponse response;
};

// Runs inside sd_bus_process, on the thread that loops in askPortal, so Waiting needs no lock.
int onResponse(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* waiting = static_cast<Waiting*>(data);
  waiting->answered = true;
  waiting->response = portalResponseOf(message);
  return 0;
}

// The portal derives the request's object path from the caller's unique name and token, so it can
// be computed before the call. ":1.42" with token "orvane_ab" gives
// "/org/freedesktop/portal/desktop/request/1_42/orvane_ab". Empty when the bus gives no unique
// name.
std::string requestPath(sd_bus* bus, const std::string& token) {
  const char* unique = nullptr;
  if (sd_bus_get_unique_name(bus, &unique) < 0 || !unique) return {};
  std::string sender(unique + 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

SaveFileChoice askPortal(const std::optional<std::string>& address, const SaveFileRequest& request) {
  const SaveFileChoice unavailable{SaveFileOutcome::unavailable, {}};
  BusConnection bus;
  try {
    bus = address ? openBusAt(*address) : openUserBus();
  } catch (const BusConnectionException&) {
    return unavailable;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token = "orvane_";
  for (const auto byte : secureRandomBytes(8)) {
    token += kHex[byte >> 4];
    token += kHex[byte & 0xF];
  }
  const std::string path = requestPath(bus.get(), token);
  if (path.empty()) return unavailable;
  Waiting waiting;
  sd_bus_slot* slot = nullptr;
  // Subscribed before the call is sent: an answer that arrived ahead of the match would be lost
  // and the loop below would wait for good.
  if (sd_bus_match_signal(bus.get(), &slot, kPortal, path.c_str(), kRequest, "Response", onResponse, &waiting) < 0) {
    return unavailable;
  }
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_message_new_method_call(bus.get(), &call, kPortal, kPortalPath, kFileChooser, "SaveFile");
  if (r >= 0) r = sd_bus_message_append(call, "ss", "", request.title.c_str());
  if (r >= 0) {
    r = sd_bus_message_append(call, "a{sv}", 3, "handle_token", "s", token.c_str(), "current_name", "s",
                              request.suggestedName.c_str(), "modal", "b", 1);
  }
  // This reply only acknowledges the request; the user's choice comes later as the signal. A
  // negative r from an earlier step skips the later ones, and the unrefs below accept null.
  if (r >= 0) r = sd_bus_call(bus.get(), call, 0, &error, &reply);
  sd_bus_message_unref(call);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  if (r < 0) {
    sd_bus_slot_unref(slot);
    return unavailable;
  }
  while (!waiting.answered) {
    // A positive result means more may be queued, so the loop goes round without sleeping; only 0
    // leads to the wait, which has no timeout because the user may take any time.
    r = sd_bus_process(bus.get(), nullptr);
    if (r < 0) break;
    if (r == 0 && sd_bus_wait(bus.get(), UINT64_MAX) < 0) break;
  }
  sd_bus_slot_unref(slot);
  if (!waiting.answered) return unavailable;
  // Once an answer has come the outcome is never unavailable: a nonzero code, or code 0 without a
  // usable local path, counts as dismissed.
  if (waiting.response.response != 0) return {SaveFileOutcome::dismissed, {}};
  const auto chosen = waiting.response.uri ? pathOfFileUri(*waiting.response.uri) : std::nullopt;
  if (!chosen) return {SaveFileOutcome::dismissed, {}};
  return {SaveFileOutcome::chosen, *chosen};
}

}  // namespace

PortalResponse portalResponseOf(sd_bus_message* message) {
  PortalResponse read;
  std::uint32_t response = 0;
  if (sd_bus_message_read(message, "u", &response) < 0) return read;
  read.response = response;
  if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return read;
  while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(message, "s", &key) < 0) return read;
    if (std::string(key) == "uris" && sd_bus_message_enter_container(message, 'v', "as") > 0) {
      char** uris = nullptr;
      if (sd_bus_message_read_strv(message, &uris) >= 0 && uris && uris[0]) read.uri = uris[0];
      // The array and its strings belong to the caller, so they are freed once the first has been
      // copied.
      for (char** u = uris; u && *u; ++u) std::free(*u);
      std::free(uris);
      sd_bus_message_exit_container(message);
    } else {
      sd_bus_message_skip(message, "v");
    }
    sd_bus_message_exit_container(message);
  }
  return read;
}

std::optional<std::filesystem::path> pathOfFileUri(const std::string& uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.rfind(kScheme, 0) != 0) return std::nullopt;
  std::string rest = uri.substr(kScheme.size());
  if (rest.empty() || rest.front() != '/') return std::nullopt;  // a host other than the local one
  const std::optional<std::string> decoded = percentDecode(rest);
  // A NUL inside the path would cut it short wherever it is passed on as a C string.
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(*decoded);
}

Future<SaveFileChoice> PortalSaveFileChooser::choose(SaveFileRequest request) {
  Completer<SaveFileChoice> completer;
  Loop* loop = &Loop::current();
  // The address is captured by value, so the chooser may go away while the dialog is open; the
  // loop is a bare pointer and must outlive the request.
  std::thread([loop, completer, address = busAddress_, request = std::move(request)] {
    SaveFileChoice choice = askPortal(address, request);
    loop->post([completer, choice] { completer.complete(choice); });
  }).detach();
  return completer.future();
}

}  // namespace orvane::platform
