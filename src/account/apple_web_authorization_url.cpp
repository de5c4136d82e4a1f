/*
 * Accepts an authorization address only if each part matches what the caller expects, answering
 * false at the first mismatch instead of throwing.
 */
#include "account/apple_web_authorization_url.h"

#include "account/account_request_signer.h"
#include "account/request_ids.h"
#include "account/uri_parts.h"

namespace orvane::account {

bool validAppleWebAuthorizationUrl(std::string_view address, std::string_view challengeId,
                                   std::string_view serverOrigin, std::string_view state) {
  // Checks the expected values first, so an empty state or challenge can never match an equally
  // empty parameter.
  if (!isUuidForm(challengeId) || !isTokenForm(state)) return false;
  const auto uri = parseUri(address);
  const auto origin = parseUri(serverOrigin);
  if (!uri || !origin || uri->scheme != "https" || !uri->sameOrigin(*origin) || uri->hasUserInfo ||
      uri->hasFragment || uri->path != "/v1/auth/apple/web/authorize") {
    return false;
  }
  const auto parameters = uri->queryParameters();
  if (!parameters || parameters->size() != 2) return false;
  bool sawChallenge = false;
  bool sawState = false;
  // Either order is accepted. With challengeId given twice, the count of two passes, but the
  // second one falls to the else branch and fails.
  for (const auto& [name, value] : *parameters) {
    if (name == "challengeId" && !sawChallenge && value == challengeId) {
      sawChallenge = true;
    } else if (name == "state" && !sawState && value == state) {
      sawState = true;
    } else {
      return false;
    }
  }
  return sawChallenge && sawState;
}

}  // namespace orvane::account
