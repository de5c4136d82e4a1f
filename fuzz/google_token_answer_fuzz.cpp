// Google's token endpoint's answer to the code exchange, as one answer line:
// the status, one space and the body ("200 {...}").
#include "fuzz_input.h"
#include "platform/account_support/browser_google_sign_in_client.h"
#include "scripted_input.h"

using orvane::fuzz::require;
using orvane::platform::GoogleSignInAccount;
using orvane::platform::GoogleSignInException;

// An input that does not form an answer, or that the reader refuses with GoogleSignInException,
// ends quietly; any other exception escapes as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto answer = orvane::fuzz::httpAnswerOf(orvane::fuzz::viewOf(data, size));
  if (!answer) return 0;
  GoogleSignInAccount account;
  try {
    account = orvane::platform::readGoogleTokenAnswer(answer->status, answer->body);
  } catch (const GoogleSignInException&) {
    return 0;
  }
  require(answer->status == 200);
  const auto json = orvane::fuzz::decodeJson(answer->body);
  require(json.has_value());
  const orvane::ValueMap* object = json->ifMap();
  // The body is decoded here apart from the reader, so the two can be compared: a string id_token
  // must arrive unchanged, and a missing or non-string one must leave account.idToken unset.
  const std::string* idToken = object ? object->get("id_token").ifString() : nullptr;
  require(idToken ? account.idToken == *idToken : !account.idToken);
  return 0;
}
