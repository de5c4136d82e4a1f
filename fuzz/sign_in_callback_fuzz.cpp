// The web sign-in's URL rules: the browser's callback URL for a request, and
// the same text as the authorization page the library asks to open.
#include "fuzz_input.h"
#include "native/shell/web_sign_in/sign_in_request.h"

namespace {

using orvane::Value;
using orvane::ValueMap;
using orvane::fuzz::require;
using namespace orvane::shell;

const std::string kState(43, 'S');

const SignInRequest& request() {
  static const SignInRequest request = *readSignInRequest(Value(ValueMap{
      {"operationId", Value(std::string(43, 'O'))},
      {"authorizationUrl",
       Value("https://api.example.com/v1/auth/apple/web/authorize?challengeId=0b6f1b4e-2c1a-4c55-9a0e-3f1d2b7c8a90"
             "&state=" + kState)},
      {"serverOrigin", Value("https://api.example.com")},
      {"state", Value(kState)}}));
  return request;
}

// What passes the rules is the text as written, and its parts are in it.
void readUrl(std::string_view text) {
  const auto url = validatedWebUrl(text);
  if (!url) return;
  require(url->text == text && text.size() <= kMaxWebUrlBytes && text.find('@') == std::string_view::npos);
  require(text.find(url->scheme) == 0 && text.find(url->host) != std::string_view::npos);
  require(!url->port || (*url->port >= 1 && *url->port <= 65535));
  if (const auto items = exactQueryItems(*url, {"receipt", "state"})) {
    require(items->size() == 2 && url->query->find('%') == std::string::npos);
  }
}

void readCallback(std::string_view text) {
  const SignInOutcome outcome = readSignInCallback(text, request());
  if (const auto* receipt = std::get_if<SignInReceipt>(&outcome)) {
    require(isToken43(receipt->receipt) && receipt->state == request().state);
  }
}

// The address arrives as a JSON string in the library's request.
void readAuthorization(const std::string& text) {
  const auto asked = readSignInRequest(Value(ValueMap{{"operationId", Value(request().operationId)},
                                                      {"authorizationUrl", Value(text)},
                                                      {"serverOrigin", Value("https://api.example.com")},
                                                      {"state", Value(kState)}}));
  if (asked) require(asked->authorizationUrl.text == text && asked->authorizationUrl.host == "api.example.com");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orvane::fuzz::viewOf(data, size);
  readUrl(text);
  readCallback(text);
  readAuthorization(std::string(text));
  return 0;
}
