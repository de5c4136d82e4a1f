/*
 * Splits a candidate line into lower-case tokens and sorts it into counters by protocol, type and,
 * for relay candidates over TCP, TCP type. Each line that is not blank adds one to the total, one
 * to a protocol counter and one to a type counter, so both groups sum to the total. Whatever is
 * missing or unfamiliar goes to the "unknown" counter of its group.
 */
#include "session/diagnostics/ice_gathering_diagnostics.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/text.h"

namespace orvane::session {
namespace {

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string> lowerCaseTokens(std::string_view line) {
  std::vector<std::string> tokens;
  std::string token;
  for (char c : line) {
    if (isWhiteSpace(c)) {
      // The exchange leaves token empty for the next word; the check keeps runs of blanks from
      // producing empty tokens.
      if (!token.empty()) tokens.push_back(std::exchange(token, {}));
    } else {
      // Folds ASCII letters only, so the result does not depend on the locale.
      token.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
  }
  if (!token.empty()) tokens.push_back(std::move(token));
  return tokens;
}

// The token after the first occurrence of key, if any.
const std::string* valueAfter(const std::vector<std::string>& tokens, std::string_view key) {
  auto it = std::find(tokens.begin(), tokens.end(), key);
  // A key at the very end has no value: a line ending in "typ" gives null. The pointer returned
  // otherwise points into tokens and lives no longer than they do.
  if (it == tokens.end() || it + 1 == tokens.end()) return nullptr;
  return &*(it + 1);
}

}  // namespace

void IceGatheringDiagnostics::record(std::optional<std::string_view> candidateLine) {
  if (!candidateLine) return;
  const auto tokens = lowerCaseTokens(trimUnicode(*candidateLine));
  if (tokens.empty()) return;
  ++counts_.total;

  // The protocol is found by position, as the third token, while typ and tcptype are found by
  // name.
  const std::string* protocol = tokens.size() >= 3 ? &tokens[2] : nullptr;
  const bool tcp = protocol && *protocol == "tcp";
  if (protocol && *protocol == "udp") {
    ++counts_.udp;
  } else if (tcp) {
    ++counts_.tcp;
  } else {
    ++counts_.unknownProtocol;
  }

  const std::string* type = valueAfter(tokens, "typ");
  const bool relay = type && *type == "relay";
  if (type && *type == "host") {
    ++counts_.host;
  } else if (type && *type == "srflx") {
    ++counts_.serverReflexive;
  } else if (type && *type == "prflx") {
    ++counts_.peerReflexive;
  } else if (relay) {
    ++counts_.relay;
  } else {
    ++counts_.unknownType;
  }

  // The TCP types cover relay candidates over TCP only, so these four counters sum to the number
  // of such lines, not to the total.
  if (!relay || !tcp) return;
  const std::string* tcpType = valueAfter(tokens, "tcptype");
  if (tcpType && *tcpType == "active") {
    ++counts_.relayTcpActive;
  } else if (tcpType && *tcpType == "passive") {
    ++counts_.relayTcpPassive;
  } else if (tcpType && *tcpType == "so") {
    ++counts_.relayTcpSimultaneousOpen;
  } else {
    ++counts_.relayTcpUnknown;
  }
}

ValueMap IceGatheringDiagnostics::toJson() const {
  return ValueMap{
      {"total", counts_.total},
      {"candidateTypeCounts", ValueMap{{"host", counts_.host},
                                       {"serverReflexive", counts_.serverReflexive},
                                       {"peerReflexive", counts_.peerReflexive},
                                       {"relay", counts_.relay},
                                       {"unknown", counts_.unknownType}}},
      {"candidateProtocolCounts",
       ValueMap{{"udp", counts_.udp}, {"tcp", counts_.tcp}, {"unknown", counts_.unknownProtocol}}},
      {"relayCandidateTcpTypeCounts", ValueMap{{"active", counts_.relayTcpActive},
                                               {"passive", counts_.relayTcpPassive},
                                               {"simultaneousOpen", counts_.relayTcpSimultaneousOpen},
                                               {"unknown", counts_.relayTcpUnknown}}},
  };
}

}  // namespace orvane::session
