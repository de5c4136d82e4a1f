/*
 * Turns a loosely typed snapshot into a complete menu state and keeps nothing between calls. Only
 * a string phase is required; the other fields count as absent when their type is wrong. The phase
 * selects the texts, while the start and stop switches and the icon's fill depend on whether it is
 * "idle".
 */
#include "native/shell/host_app_channel/menu_snapshot.h"

#include "core/text.h"

namespace orvane::shell {
namespace {

// A string trimmed of white space and line breaks; anything else, or an
// empty result, is absent.
std::optional<std::string> trimmedNonEmptyString(const Value& value) {
  const std::string* text = value.ifString();
  if (!text) return std::nullopt;
  std::string_view trimmed = trimUnicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string statusTitle(const std::string& phase, const std::string& peer) {
  if (phase == "preview") return "Previewing locally";
  if (phase == "waiting") return "Waiting for " + peer;
  if (phase == "viewing") return "Viewing only \u2014 " + peer;
  if (phase == "connected") return "Connected to " + peer;
  // An unknown phase such as "paused" gets this title just as "idle" does, although stop is
  // enabled for it.
  return "Not sharing";
}

std::string iconDescription(const std::string& phase) {
  if (phase == "waiting") return "Orvane is ready for a remote connection";
  if (phase == "preview") return "Orvane is previewing a selected source";
  if (phase == "viewing" || phase == "connected") return "Orvane is sharing a selected source";
  return "Orvane is not sharing";
}

}  // namespace

std::optional<MenuState> readMenuSnapshot(const Value& snapshot) {
  const ValueMap* map = snapshot.ifMap();
  if (!map) return std::nullopt;
  const std::string* phase = map->get("phase").ifString();
  if (!phase) return std::nullopt;
  auto source = trimmedNonEmptyString(map->get("sourceName"));
  std::string peer = trimmedNonEmptyString(map->get("peerName")).value_or("iPhone");
  const bool* canStartValue = map->get("canStartRemoteAccess").ifBool();
  // Tests the pointer first: a missing value or a non-boolean such as "yes" counts as false.
  bool canStart = canStartValue && *canStartValue;
  bool idle = *phase == "idle";

  MenuState state;
  state.statusTitle = statusTitle(*phase, peer);
  state.sourceVisible = source.has_value();
  state.sourceTitle = source ? "Sharing: " + *source : "";
  state.startVisible = idle;
  state.startEnabled = idle && canStart;
  // "waiting" without a source gives "Stop Remote Access"; once a source such as "Terminal" is
  // named, it is "Stop Sharing".
  state.stopTitle = *phase == "waiting" && !source ? "Stop Remote Access" : "Stop Sharing";
  state.stopEnabled = !idle;
  state.iconFilled = !idle;
  state.iconDescription = iconDescription(*phase);
  return state;
}

}  // namespace orvane::shell
