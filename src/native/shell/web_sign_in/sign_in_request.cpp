/*
 * Turns channel arguments and callback URLs into typed values, or refuses them as a whole. An
 * accepted request has exactly the expected keys, and its URL agrees with the origin and state
 * given beside it. Callbacks are looked at twice: a loose check tells whether one belongs to a
 * session, and a strict one decides the outcome. A callback with the right state but a wrong form
 * therefore ends the sign-in instead of being ignored.
 */
#include "native/shell/web_sign_in/sign_in_request.h"

#include <set>

namespace orvane::shell {
namespace {

// Null when the value is not a string; otherwise the pointer is good only while the map lives.
const std::string* stringMember(const ValueMap& map, std::string_view key) { return map.get(key).ifString(); }

bool hasExactlyKeys(const ValueMap& map, const std::set<std::string>& keys) {
  // With distinct keys, equal sizes and no unknown key mean that none is missing.
  if (map.size() != keys.size()) return false;
  for (const auto& [key, value] : map) {
    if (!keys.contains(key)) return false;
  }
  return true;
}

std::optional<WebUrl> readServerOrigin(const std::string& text) {
  auto origin = validatedWebUrl(text);
  if (!origin || origin->scheme != "https" || origin->host.empty() || !origin->path.empty() || origin->query) {
    return std::nullopt;
  }
  return origin;
}

}  // namespace

std::optional<SignInRequest> readSignInRequest(const Value& arguments) {
  const ValueMap* map = arguments.ifMap();
  if (!map || !hasExactlyKeys(*map, {"operationId", "authorizationUrl", "serverOrigin", "state"})) return std::nullopt;
  const std::string* operationId = stringMember(*map, "operationId");
  if (!operationId || !(isToken43(*operationId) || isUuidText(*operationId))) return std::nullopt;
  const std::string* state = stringMember(*map, "state");
  if (!state || !isToken43(*state)) return std::nullopt;
  const std::string* originText = stringMember(*map, "serverOrigin");
  if (!originText) return std::nullopt;
  auto origin = readServerOrigin(*originText);
  if (!origin) return std::nullopt;
  const std::string* authorizationText = stringMember(*map, "authorizationUrl");
  if (!authorizationText) return std::nullopt;
  auto authorization = validatedWebUrl(*authorizationText);
  // The page has to lie on the given server, at this one path, so the arguments cannot send the
  // browser elsewhere.
  if (!authorization || authorization->scheme != origin->scheme || authorization->host != origin->host ||
      authorization->port != origin->port || authorization->path != "/v1/auth/apple/web/authorize") {
    return std::nullopt;
  }
  auto query = exactQueryItems(*authorization, {"challengeId", "state"});
  // Both names are present once the query was accepted, so at cannot throw.
  if (!query || !isUuidText(query->at("challengeId")) || query->at("state") != *state) return std::nullopt;
  return SignInRequest{*operationId, std::move(*authorization), *state};
}

std::optional<std::string> readCancelOperationId(const Value& arguments) {
  const ValueMap* map = arguments.ifMap();
  if (!map || !hasExactlyKeys(*map, {"operationId"})) return std::nullopt;
  const std::string* operationId = stringMember(*map, "operationId");
  // The form of the id is not checked, since it is only compared with the pending one.
  if (!operationId) return std::nullopt;
  return *operationId;
}

bool callbackCarriesState(std::string_view callbackUrl, const std::string& state) {
  auto url = validatedWebUrl(callbackUrl);
  if (!url || !url->query) return false;
  // Whole items are compared, so "xstate=S" does not match "state=S".
  const std::string wanted = "state=" + state;
  std::string_view rest = *url->query;
  while (true) {
    std::size_t end = rest.find('&');
    // For "receipt=r&state=S" the first item ends at 9 and differs; ten characters are dropped,
    // and the rest, with no further "&", matches.
    if (rest.substr(0, end) == wanted) return true;
    if (end == std::string_view::npos) return false;
    rest.remove_prefix(end + 1);
  }
}

SignInOutcome readSignInCallback(std::string_view callbackUrl, const SignInRequest& request) {
  auto url = validatedWebUrl(callbackUrl);
  if (!url || url->scheme != kCallbackScheme || url->host != "apple" || url->port || url->path != "/callback") {
    return SignInFailure::invalidCallback;
  }
  // The two accepted sets of names exclude each other: a URL with both an error and a receipt fits
  // neither and is invalid.
  if (auto error = exactQueryItems(*url, {"error", "state"})) {
    // The state is compared before the code is read, so a foreign callback cannot pass for a
    // cancellation.
    if (error->at("state") != request.state) return SignInFailure::invalidCallback;
    const std::string& code = error->at("error");
    if (code == "cancelled") return SignInFailure::cancelled;
    if (code == "provider_failed") return SignInFailure::failed;
    return SignInFailure::invalidCallback;
  }
  if (auto success = exactQueryItems(*url, {"receipt", "state"})) {
    if (success->at("state") != request.state || !isToken43(success->at("receipt"))) {
      return SignInFailure::invalidCallback;
    }
    return SignInReceipt{success->at("receipt"), success->at("state")};
  }
  return SignInFailure::invalidCallback;
}

}  // namespace orvane::shell
