/*
 * Builds the report list from the raw entries and then repairs it in place. The order matters:
 * members are looked up by their camelCase names, so renaming comes first, and the relay step
 * picks entries of type "local-candidate", so the candidate types are put right before it. The
 * last loop starts from the transport and RTP entries and completes the selected pair and the
 * video sender.
 */
#include "rtc/stats_mapping.h"

#include <cctype>
#include <map>
#include <optional>

#include "core/errors.h"
#include "rtc/ice_server_uri.h"

namespace orvane::rtc {
namespace {

const Value* member(const StatsReport& report, std::string_view key) { return report.values.find(key); }

// An absent member and one that is not a string both give an empty string, which callers treat as
// not there.
std::string textMember(const StatsReport& report, std::string_view key) {
  const Value* value = member(report, key);
  return value && value->isString() ? value->asString() : std::string();
}

// The pointer goes into the vector, so it holds only while no report is added or removed.
StatsReport* byId(std::vector<StatsReport>& reports, const std::string& id) {
  for (auto& report : reports) {
    if (report.id == id) return &report;
  }
  return nullptr;
}

// webrtcbin 1.22 labels its own candidates "remote-candidate" and the
// peer's "local-candidate". The pairs name them correctly, so the pairs
// decide; a candidate no pair names has its label swapped.
void fixCandidateTypes(std::vector<StatsReport>& reports) {
  // Collected in a first pass because a pair may come after its candidates in the list.
  std::map<std::string, std::string> typeById;
  for (const auto& report : reports) {
    if (report.type != "candidate-pair") continue;
    if (auto id = textMember(report, "localCandidateId"); !id.empty()) typeById[id] = "local-candidate";
    if (auto id = textMember(report, "remoteCandidateId"); !id.empty()) typeById[id] = "remote-candidate";
  }
  for (auto& report : reports) {
    if (report.type != "local-candidate" && report.type != "remote-candidate") continue;
    auto it = typeById.find(report.id);
    if (it != typeById.end()) {
      report.type = it->second;
    } else {
      report.type = report.type == "local-candidate" ? "remote-candidate" : "local-candidate";
    }
  }
}

std::optional<double> remoteRoundTripTime(const std::vector<StatsReport>& reports) {
  for (const auto& report : reports) {
    if (report.type != "remote-inbound-rtp") continue;
    const Value* rtt = member(report, "roundTripTime");
    // Zero is passed over like a missing value, and the next entry is tried.
    if (rtt && rtt->isNumber() && rtt->asNumber() > 0) return rtt->asNumber();
  }
  return std::nullopt;
}

// The server a configured TURN URL names; none for a URL that names none.
std::optional<TurnServerAddress> turnServerOf(std::string_view url) {
  try {
    return turnServerAddress(url);
  } catch (const ArgumentError&) {
    return std::nullopt;
  }
}

// The configured server a relay candidate came from: the one whose address
// webrtcbin names, or the only one configured.
std::optional<std::string> relaySourceOf(const std::string& reportedUrl, const std::vector<std::string>& turnUrls) {
  std::optional<std::string> only = turnUrls.size() == 1 ? std::optional(turnUrls.front()) : std::nullopt;
  // The first URL whose hostPort occurs in the reported text wins. With no match a single
  // configured URL is still taken, while two or more give none, as nothing tells them apart.
  for (const auto& url : turnUrls) {
    const auto server = turnServerOf(url);
    if (server && !reportedUrl.empty() && reportedUrl.find(server->hostPort) != std::string::npos) return url;
  }
  return only;
}

void describeRelayCandidates(std::vector<StatsReport>& reports, const std::vector<std::string>& turnUrls) {
  for (auto& report : reports) {
    if (report.type != "local-candidate" || textMember(report, "candidateType") != "relay") continue;
    const auto source = relaySourceOf(textMember(report, "url"), turnUrls);
    // The source can be the sole configured URL, taken without a match, so it may still name no
    // server; the report then stays as it is.
    const auto server = source ? turnServerOf(*source) : std::nullopt;
    if (!server) continue;
    report.values.set("url", *source);
    report.values.set("relayProtocol", server->transport);
  }
}

}  // namespace

std::string camelCase(std::string_view name) {
  std::string out;
  bool upper = false;
  for (char c : name) {
    if (c == '-' || c == '_') {
      // A leading separator capitalises nothing: "-kind" gives "kind". In "bytes-sent" the hyphen
      // is dropped and the flag turns the next "s" into "S".
      upper = !out.empty();
      continue;
    }
    // The inner cast is needed because toupper is undefined for most negative values, which a
    // plain char can hold.
    out.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
    upper = false;
  }
  return out;
}

std::vector<StatsReport> standardStats(const std::vector<RawStats>& raw, const PipelineCounters& counters,
                                       const std::vector<std::string>& turnUrls) {
  std::vector<StatsReport> reports;
  for (const auto& entry : raw) {
    StatsReport report{entry.id, entry.type, entry.timestampMs, {}};
    for (const auto& [key, value] : entry.fields) {
      // GStreamer's own nested statistics are not part of the standard.
      if (key.starts_with("gst-") || value.isMap()) continue;
      report.values.append(camelCase(key), value);
    }
    reports.push_back(std::move(report));
  }
  fixCandidateTypes(reports);
  describeRelayCandidates(reports, turnUrls);

  const auto rtt = remoteRoundTripTime(reports);
  for (auto& report : reports) {
    if (report.type == "transport") {
      const auto pairId = textMember(report, "selectedCandidatePairId");
      // The pair may stand before or after the transport, hence the lookup over the whole list.
      // Members it already has are kept.
      if (StatsReport* pair = pairId.empty() ? nullptr : byId(reports, pairId)) {
        if (!member(*pair, "state")) pair->values.set("state", "succeeded");
        if (!member(*pair, "nominated")) pair->values.set("nominated", true);
        if (!member(*pair, "selected")) pair->values.set("selected", true);
        if (!member(*pair, "currentRoundTripTime") && rtt) pair->values.set("currentRoundTripTime", *rtt);
      }
    } else if (report.type == "outbound-rtp" || report.type == "remote-inbound-rtp") {
      const Value* kind = member(report, "kind");
      if (kind && kind->isString() && !member(report, "mediaType")) report.values.set("mediaType", kind->asString());
      // The counters are for the whole pipeline, so with several video entries each would carry
      // the same totals.
      if (report.type == "outbound-rtp" && kind && *kind == Value("video")) {
        report.values.set("framesEncoded", static_cast<long long>(counters.framesEncoded));
        report.values.set("retransmittedPacketsSent", static_cast<long long>(counters.retransmittedPacketsSent));
      }
    }
  }
  return reports;
}

}  // namespace orvane::rtc
