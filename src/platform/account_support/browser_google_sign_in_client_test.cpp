// The browser sign-in against a scripted browser on the loopback redirect and
// a local HTTPS token endpoint.
#include "platform/account_support/browser_google_sign_in_client.h"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

#include <map>
#include <mutex>

#include "core/async/asio_loop.h"
#include "core/base64.h"
#include "platform/crypto.h"
#include "platform/testing/https_test_server.h"

namespace orvane::platform {
namespace {

using testing::HttpsTestServer;
using testing::RecordedRequest;
using testing::ScriptedResponse;

// Values come out percent-decoded, ready to compare with plain text; for a repeated key the last
// value stays.
std::map<std::string, std::string> queryOf(const std::string& address) {
  std::map<std::string, std::string> query;
  auto parsed = boost::urls::parse_uri(address);
  for (const auto& param : parsed->params()) query[param.key] = param.value;
  return query;
}

std::map<std::string, std::string> formOf(const std::string& body) {
  // A form body has the syntax of a query, so a placeholder address in front lets the same parser
  // read it.
  return queryOf("http://x/?" + body);
}

// Plays both outside parties of the sign-in. The browse method stands in for the browser: it notes
// the challenge and redirect address, then requests the loopback address itself. The token
// server's handler compares the exchange with those notes, so a success proves that both requests
// belong together. Tests steer the browser through redirectQuery and browserFails.
class BrowserGoogleSignInTest : public ::testing::Test {
 protected:
  BrowserGoogleSignInTest() {
    BeastHttpClientOptions options;
    // The token client trusts the test server's certificate authority alone; the browser's client
    // needs none of this, as the loopback redirect is plain HTTP.
    options.extraTrustedCaPem = {tokenServer.certificates().caPem};
    options.useSystemTrustStore = false;
    http = BeastHttpClient::create(options);
    browserHttp = BeastHttpClient::create();
    client = std::make_shared<BrowserGoogleSignInClient>(
        http, [this](std::string address) { return browse(std::move(address)); },
        BrowserGoogleSignInClient::Endpoints{"https://accounts.example.com/auth", tokenServer.localhostOrigin() + "/token"});
    tokenServer.setHandler([this](const RecordedRequest& request) {
      const auto form = formOf(request.body);
      // The notes are written in browse and read here, both under the mutex.
      std::lock_guard lock(mutex);
      const auto verifier = form.find("code_verifier");
      // Recomputes the challenge from the verifier just as a real endpoint does; a wrong code,
      // verifier, redirect address or client gets a 400, which the client reports as a failure.
      const bool valid = request.method == "POST" && form.at("code") == "the-code" && verifier != form.end() &&
                         base64UrlEncode(sha256(bytesOf(verifier->second))) == codeChallenge &&
                         form.at("redirect_uri") == redirectUri && form.at("client_id") == "desktop-client";
      return valid ? ScriptedResponse::text(200, "OK", R"({"id_token":"id-1","access_token":"a"})")
                   : ScriptedResponse::text(400, "Bad Request", R"({"error":"invalid_grant"})");
    });
  }
  ~BrowserGoogleSignInTest() override {
    http->close();
    browserHttp->close();
  }

  // The browser: remembers the authorization request, then follows the
  // redirect the test scripted, after a request with a forged state.
  Future<void> browse(std::string address) {
    const auto query = queryOf(address);
    {
      std::lock_guard lock(mutex);
      codeChallenge = query.at("code_challenge");
      redirectUri = query.at("redirect_uri");
    }
    EXPECT_EQ(query.at("code_challenge_method"), "S256");
    EXPECT_EQ(query.at("client_id"), "desktop-client");
    // Comes after the notes are taken, so the address is checked even when the browser fails to
    // open.
    if (browserFails) return makeFailedFuture<void>(std::make_exception_ptr(StateError("no browser")));
    // An empty redirectQuery is a user who never finishes: the browser opens, no redirect follows,
    // and the sign-in keeps waiting.
    if (!redirectQuery.empty()) {
      // Sent ahead of the genuine redirect, so a listener that took any first request would pass
      // on the code evil and the exchange would fail.
      forged = browserHttp->send({"GET", redirectUri + "?code=evil&state=forged", {}, ""});
      auto followed = browserHttp->send({"GET", redirectUri + "?" + redirectQuery + "&state=" + query.at("state"), {}, ""});
      followed.onComplete([this, followed] {
        // A failed request leaves the status at 0, which the test's wait treats as not yet
        // answered.
        if (!followed.hasError()) redirectStatus = followed.get()->statusCode();
      });
    }
    return makeReadyFuture();
  }

  GoogleSignInErrorCode failureCode(const Future<GoogleSignInAccount>& future) {
    // Runs the loop until the future is done, so get rethrows the stored error instead of finding
    // it unfinished. A sign-in that succeeds is recorded as a test failure.
    loop.runUntil([&] { return future.isDone(); });
    try {
      future.get();
    } catch (const GoogleSignInException& error) {
      return error.code();
    }
    ADD_FAILURE() << "expected a GoogleSignInException";
    return GoogleSignInErrorCode::unknownError;
  }

  AsioLoop loop;
  HttpsTestServer tokenServer{HttpsTestServer::Mode::tls};
  std::shared_ptr<BeastHttpClient> http;
  std::shared_ptr<BeastHttpClient> browserHttp;
  std::shared_ptr<BrowserGoogleSignInClient> client;
  std::mutex mutex;
  std::string codeChallenge;
  std::string redirectUri;
  std::string redirectQuery = "code=the-code";
  bool browserFails = false;
  int redirectStatus = 0;
  std::optional<Future<std::shared_ptr<HttpResponse>>> forged;
};

TEST_F(BrowserGoogleSignInTest, CodeFromTheLoopbackRedirectIsExchangedWithTheVerifier) {
  // Not initialised yet, so the call fails before any browser or listener is involved.
  EXPECT_EQ(failureCode(client->authenticate()), GoogleSignInErrorCode::clientConfigurationError);
  loop.runUntilComplete(client->initialize("desktop-client", "server-client"));
  const auto account = loop.runUntilComplete(client->authenticate());
  EXPECT_EQ(account.idToken, "id-1");
  EXPECT_EQ(redirectUri.rfind("http://127.0.0.1:", 0), 0u);
  // The sign-in can finish before the browser's own two answers have arrived, so they are waited
  // for separately.
  loop.runUntil([this] { return redirectStatus != 0 && forged && forged->isDone(); });
  EXPECT_EQ(redirectStatus, 200);
  EXPECT_EQ(forged->get()->statusCode(), 404) << "a redirect with another state is not taken";
  // A single exchange shows that the forged code never reached the token endpoint.
  EXPECT_EQ(tokenServer.requests().size(), 1u);
}

TEST_F(BrowserGoogleSignInTest, RefusalCancellationAndMissingBrowser) {
  loop.runUntilComplete(client->initialize("desktop-client", "server-client"));
  // The genuine state is still added to this redirect, so it passes the listener and the refusal
  // is read from the query.
  redirectQuery = "error=access_denied";
  EXPECT_EQ(failureCode(client->authenticate()), GoogleSignInErrorCode::canceled);

  redirectQuery.clear();
  auto waiting = client->authenticate();
  loop.runUntil([this] { return !redirectUri.empty(); });
  client->cancel();
  // With no redirect on its way, the cancellation is what ends this wait.
  EXPECT_EQ(failureCode(waiting), GoogleSignInErrorCode::canceled);

  browserFails = true;
  EXPECT_EQ(failureCode(client->authenticate()), GoogleSignInErrorCode::uiUnavailable);
  // None of the three endings got as far as a code, so nothing was sent to the token endpoint.
  EXPECT_TRUE(tokenServer.requests().empty());
}

}  // namespace
}  // namespace orvane::platform
