/*
 * Signs a user in through the system browser and returns the account with its ID token. Each
 * authenticate call makes an Attempt, which owns the loopback listener and a cancellation
 * completer; the coroutine opens the browser, waits for the redirect, and trades the code for the
 * token. Both waits are raced against the completer, so cancel or a newer attempt can end them.
 * The client must be initialised once first, and must be held by a shared_ptr, because a running
 * coroutine keeps it alive.
 */
#include "platform/account_support/browser_google_sign_in_client.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "core/async/timeout.h"
#include "core/base64.h"
#include "core/json.h"
#include "platform/crypto.h"

namespace orvane::platform {

namespace {

using Code = GoogleSignInErrorCode;

// Percent-encodes everything but letters, digits and - . _ ~, so a & or = inside a value cannot
// split it into a further parameter.
std::string formEncode(std::string_view text) { return boost::urls::encode(text, boost::urls::unreserved_chars); }

std::string randomToken() { return base64UrlEncode(secureRandomBytes(32)); }

GoogleSignInException failure(Code code, std::string message) { return GoogleSignInException(code, std::move(message)); }

// Races the operation against the attempt's cancellation.
template <typename T>
Future<T> unlessCancelled(Future<T> operation, const Completer<void>& cancelled) {
  // Whichever side finishes first completes this, and the isCompleted checks make the later one a
  // no-op. Cancelling does not stop the operation itself; its result is just dropped.
  Completer<T> completer;
  cancelled.future().onComplete([completer] {
    if (!completer.isCompleted()) completer.completeError(failure(Code::canceled, "The Google sign-in was cancelled"));
  });
  operation.onComplete([completer, operation] {
    if (completer.isCompleted()) return;
    if (operation.hasError()) {
      // Passed on unchanged, so run can still tell a TimeoutException from other failures.
      completer.completeError(operation.error());
    } else {
      completer.complete(operation.get());
    }
  });
  return completer.future();
}

}  // namespace

BrowserGoogleSignInClient::BrowserGoogleSignInClient(std::shared_ptr<HttpClient> http, OpenBrowser openBrowser,
                                                     Endpoints endpoints)
    : http_(std::move(http)), openBrowser_(std::move(openBrowser)), endpoints_(std::move(endpoints)) {}

Future<void> BrowserGoogleSignInClient::initialize(std::string clientId, std::string) {
  if (clientId_) return makeFailedFuture<void>(std::make_exception_ptr(StateError("Google sign-in is already initialised")));
  // The desktop flow's ID token is issued to the client identifier; the
  // server identifier names the audience only on mobile platforms.
  clientId_ = std::move(clientId);
  return makeReadyFuture();
}

Future<GoogleSignInAccount> BrowserGoogleSignInClient::authenticate() {
  if (!clientId_) {
    return makeFailedFuture<GoogleSignInAccount>(
        std::make_exception_ptr(failure(Code::clientConfigurationError, "Google sign-in is not initialised")));
  }
  if (attempt_ && !attempt_->cancelled.isCompleted()) {
    attempt_->cancelled.completeError(failure(Code::interrupted, "Another Google sign-in started"));
  }
  auto attempt = std::make_shared<Attempt>();
  // Replaced before the coroutine starts, so cancel reaches the new attempt from here on.
  attempt_ = attempt;
  return run(shared_from_this(), attempt);
}

void BrowserGoogleSignInClient::cancel() {
  if (attempt_ && !attempt_->cancelled.isCompleted()) attempt_->cancelled.complete();
}

Future<void> BrowserGoogleSignInClient::signOut() {
  cancel();
  return makeReadyFuture();
}

void BrowserGoogleSignInClient::endAttempt(const std::shared_ptr<Attempt>& attempt) {
  // There is no listener when opening it failed. After a redirect it has already been closed in
  // run, so close has to accept a second call.
  if (attempt->listener) attempt->listener->close();
  // A newer attempt may have taken the place by now; clearing it unchecked would leave that one
  // beyond the reach of cancel.
  if (attempt_ == attempt) attempt_.reset();
}

Task<GoogleSignInAccount> BrowserGoogleSignInClient::run(std::shared_ptr<BrowserGoogleSignInClient> self,
                                                         std::shared_ptr<Attempt> attempt) {
  const std::string state = randomToken();
  const std::string verifier = randomToken();
  // The browser sees only this hash. The verifier first leaves the program in the token request,
  // which ties the code to this attempt.
  const std::string challenge = base64UrlEncode(sha256(bytesOf(verifier)));
  std::exception_ptr error;
  try {
    // Opened before the address is built, because the redirect address comes from the listener,
    // and before the browser starts, so that an early redirect finds it listening.
    attempt->listener = LoopbackRedirectListener::open(state);
    const std::string redirectUri = attempt->listener->redirectUri();
    const std::string address = self->endpoints_.authorization + "?client_id=" + formEncode(*self->clientId_) +
                                "&redirect_uri=" + formEncode(redirectUri) +
                                "&response_type=code&scope=openid%20email%20profile" +
                                "&code_challenge=" + challenge + "&code_challenge_method=S256&state=" + state;
    try {
      // The call sits inside the try as well, so an opener that throws at once and one whose
      // future fails both end as uiUnavailable.
      auto opening = self->openBrowser_(address);
      co_await opening;
    } catch (...) {
      throw failure(Code::uiUnavailable, "No browser could be opened for Google sign-in");
    }
    // The five minutes start once the browser has been opened. The timeout is the inner operation,
    // so its error comes through the race and is turned into canceled below.
    auto waiting = unlessCancelled(timeout(attempt->listener->redirect(), kSignInLimit, "Google sign-in timed out"),
                                   attempt->cancelled);
    std::map<std::string, std::string> query;
    try {
      query = co_await waiting;
    } catch (const TimeoutException&) {
      throw failure(Code::canceled, "The Google sign-in timed out");
    }
    // One redirect is all an attempt takes, so the port is given up before the token request.
    attempt->listener->close();
    if (query.contains("error")) {
      // access_denied means the user said no and counts as a cancellation; other error values are
      // reported as unknownError.
      throw failure(query["error"] == "access_denied" ? Code::canceled : Code::unknownError,
                    "Google refused the sign-in: " + query["error"]);
    }
    if (!query.contains("code") || query["code"].empty()) throw failure(Code::unknownError, "Google sent no code");
    auto exchanging = unlessCancelled(exchange(self, query["code"], verifier, redirectUri), attempt->cancelled);
    const GoogleSignInAccount account = co_await exchanging;
    self->endAttempt(attempt);
    co_return account;
  } catch (...) {
    // Kept so that the attempt is ended first and the caller then gets the same exception.
    error = std::current_exception();
  }
  self->endAttempt(attempt);
  std::rethrow_exception(error);
}

Task<GoogleSignInAccount> BrowserGoogleSignInClient::exchange(std::shared_ptr<BrowserGoogleSignInClient> self,
                                                              std::string code, std::string verifier,
                                                              std::string redirectUri) {
  // OAuth requires the redirect address to be the one the authorization request carried, so it is
  // handed in rather than asked of the listener, which is closed by now.
  HttpRequest request{"POST", self->endpoints_.token,
                      {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}},
                      "grant_type=authorization_code&code=" + formEncode(code) + "&client_id=" +
                          formEncode(*self->clientId_) + "&redirect_uri=" + formEncode(redirectUri) +
                          "&code_verifier=" + verifier};
  HttpRequestOptions options;
  // An absolute time, so a slow connection leaves less of the 30 seconds for the answer.
  options.deadlines = HttpStageDeadlines::all(Loop::current().now() + kTokenLimit);
  std::string text;
  int status = 0;
  try {
    auto sending = self->http_->send(std::move(request), options);
    const auto response = co_await sending;
    status = response->statusCode();
    auto reading = response->readBody(kMaxTokenAnswerBytes);
    const Bytes body = co_await reading;
    text.assign(body.begin(), body.end());
  } catch (...) {
    throw failure(Code::unknownError, "The Google token request failed: " + errorTextOf(std::current_exception()));
  }
  // Outside the try, so the failures it throws are not wrapped a second time as a failed request.
  co_return readGoogleTokenAnswer(status, text);
}

GoogleSignInAccount readGoogleTokenAnswer(int status, std::string_view body) {
  // Checked before parsing: an error answer is reported by its status even when its body is valid
  // JSON.
  if (status != 200) throw failure(Code::unknownError, "Google refused the code with status " + std::to_string(status));
  GoogleSignInAccount account;
  try {
    const Value answer = parseJson(body);
    if (const ValueMap* object = answer.ifMap()) {
      // An answer that is no object, or an id_token that is no text, raises nothing; the account
      // goes back with its idToken untouched, so callers have to check it.
      if (const std::string* idToken = object->get("id_token").ifString()) account.idToken = *idToken;
    }
  } catch (const FormatException&) {
    throw failure(Code::unknownError, "Google's token answer is not JSON");
  }
  return account;
}

}  // namespace orvane::platform
