/*
 * Works out from one WebRTC statistics report which network path the connection uses.
 * connectionPathOf indexes the entries by id, lets selectedPair choose a candidate pair and
 * follows the pair's two candidate ids to get the route and, for a relay, its transport. The index
 * and the entry pointers refer into the caller's vector, so they hold only while that vector is
 * unchanged. An id that is missing or leads nowhere causes a fallback or an unknown value, not an
 * error.
 */
#include "session/diagnostics/connection_path.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_map>

#include "session/diagnostics/stats_values.h"

namespace orvane::session {
namespace {

using Index = std::unordered_map<std::string, const rtc::StatsReport*>;

// emplace keeps the first entry when two share an id.
Index indexById(const std::vector<rtc::StatsReport>& report) {
  Index index;
  for (const auto& entry : report) index.emplace(entry.id, &entry);
  return index;
}

// An absent id and an id that no entry carries both give null, so callers can pass in a value
// straight from the statistics.
const rtc::StatsReport* find(const Index& index, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  auto it = index.find(*id);
  return it == index.end() ? nullptr : it->second;
}

std::string lowerCase(std::string text) {
  // The lambda takes an unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Bytes in both directions, used to rank candidate pairs; a missing counter counts as 0.
std::int64_t trafficOf(const rtc::StatsReport& pair) {
  const auto sent = statsInteger(pair.values, "bytesSent").value_or(0);
  const auto received = statsInteger(pair.values, "bytesReceived").value_or(0);
  // Saturate rather than overflow on absurd counters.
  if (sent > 0 && received > INT64_MAX - sent) return INT64_MAX;
  // The same limit at the lower end. With opposite signs or a zero the sum cannot overflow.
  if (sent < 0 && received < INT64_MIN - sent) return INT64_MIN;
  return sent + received;
}

// Tries three sources in turn: the pair a transport names, a pair flagged as selected, and last
// the nominated and succeeded pair with the most traffic. Null when none of them yields a pair.
const rtc::StatsReport* selectedPair(const std::vector<rtc::StatsReport>& report, const Index& index) {
  for (const auto& entry : report) {
    if (entry.type != "transport") continue;
    const auto* pair = find(index, statsText(entry.values, "selectedCandidatePairId"));
    // The type check passes over an id that leads to another kind of entry; the next transport is
    // then tried.
    if (pair && pair->type == "candidate-pair") return pair;
  }
  for (const auto& entry : report) {
    if (entry.type == "candidate-pair" && statsTrue(entry.values, "selected")) return &entry;
  }
  const rtc::StatsReport* busiest = nullptr;
  for (const auto& entry : report) {
    if (entry.type != "candidate-pair" || !statsTrue(entry.values, "nominated")) continue;
    if (statsText(entry.values, "state") != "succeeded") continue;
    // Strictly greater, so the first of several equally busy pairs stays chosen.
    if (!busiest || trafficOf(entry) > trafficOf(*busiest)) busiest = &entry;
  }
  return busiest;
}

// Returns the first transport parameter that says udp or tcp; other values are passed over. The
// query must be in lower case already and come without its question mark.
std::optional<ConnectionRelayTransport> transportParameter(std::string_view query) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto parameter = query.substr(0, amp);
    // The rest is cut off before the checks, since their continue would otherwise repeat the same
    // parameter forever. After the last parameter the rest is empty, which ends the loop.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto eq = parameter.find('=');
    // Exactly one equals sign is required, so "transport=tcp=1" is ignored and not read as tcp.
    if (eq == std::string_view::npos || parameter.find('=', eq + 1) != std::string_view::npos) continue;
    if (parameter.substr(0, eq) != "transport") continue;
    const auto value = parameter.substr(eq + 1);
    if (value == "udp") return ConnectionRelayTransport::udp;
    if (value == "tcp") return ConnectionRelayTransport::tcp;
  }
  return std::nullopt;
}

}  // namespace

ConnectionRelayTransport relayTransportOf(const rtc::StatsReport* relayCandidate) {
  if (!relayCandidate) return ConnectionRelayTransport::unknown;
  if (auto url = statsText(relayCandidate->values, "url")) {
    const std::string lowered = lowerCase(*url);
    const auto question = lowered.find('?');
    // Without a question mark this is the whole URL. The port is looked for only here, so a ":443"
    // inside the query does not count.
    const std::string_view beforeQuery = std::string_view(lowered).substr(0, question);
    // This scheme means TLS to the server, so it decides before the transport parameter or
    // relayProtocol is read.
    if (lowered.starts_with("turns:")) {
      return beforeQuery.ends_with(":443") ? ConnectionRelayTransport::tls443 : ConnectionRelayTransport::tls;
    }
    if (question != std::string::npos) {
      if (auto transport = transportParameter(std::string_view(lowered).substr(question + 1))) return *transport;
    }
  }
  if (auto protocol = statsText(relayCandidate->values, "relayProtocol")) {
    const std::string lowered = lowerCase(*protocol);
    if (lowered == "udp") return ConnectionRelayTransport::udp;
    if (lowered == "tcp") return ConnectionRelayTransport::tcp;
    if (lowered == "tls") return ConnectionRelayTransport::tls;
  }
  return ConnectionRelayTransport::unknown;
}

ConnectionPath connectionPathOf(const std::vector<rtc::StatsReport>& report) {
  const Index index = indexById(report);
  const auto* pair = selectedPair(report, index);
  if (!pair) return {};

  const auto* local = find(index, statsText(pair->values, "localCandidateId"));
  const auto* remote = find(index, statsText(pair->values, "remoteCandidateId"));
  const auto localType = local ? statsText(local->values, "candidateType") : std::nullopt;
  const auto remoteType = remote ? statsText(remote->values, "candidateType") : std::nullopt;

  ConnectionPath path;
  // One known type is not enough: even a relay on one side leaves the route unknown while the
  // other type is missing.
  if (!localType || !remoteType) {
    path.route = ConnectionRoute::unknown;
  } else if (*localType == "relay" || *remoteType == "relay") {
    path.route = ConnectionRoute::relay;
  } else {
    path.route = ConnectionRoute::direct;
  }
  // The statistics give seconds: 0.042 becomes 42 ms. This is set even when the route is unknown.
  if (auto rtt = statsReal(pair->values, "currentRoundTripTime")) path.roundTripTimeMs = *rtt * 1000;
  if (path.route == ConnectionRoute::relay) {
    // When both sides are relays, the local candidate decides.
    path.relayTransport = relayTransportOf(*localType == "relay" ? local : remote);
  }
  return path;
}

}  // namespace orvane::session
