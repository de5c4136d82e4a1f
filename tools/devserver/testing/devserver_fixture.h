// A devserver on 127.0.0.1 with an in-memory store for tests, trusted only
// through SSL_CERT_FILE as Orvane trusts it, and the project's own sign-in
// client to get sessions from it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "account/request_ids.h"
#include "account/worker_auth_api_client.h"
#include "core/async/asio_loop.h"
#include "devserver.h"
#include "session/identity/device_identity.h"

namespace orvane::devserver::testing {

class DevServerFixture : public ::testing::Test {
 protected:
  DevServerFixture() {
    caFile = std::filesystem::temp_directory_path() /
             ("orvane-devserver-ca-" + std::to_string(::getpid()) + "-" + std::to_string(++serial()) + ".pem");
    std::ofstream(caFile) << certificates.caPem;
    ::setenv("SSL_CERT_FILE", caFile.c_str(), 1);
    start(":memory:");
  }

  // (Re)starts the server on a database: ":memory:" or a file; adjust sets
  // other options (bounds, for example).
  void start(const std::string& databasePath, std::uint16_t port = 0, std::optional<TurnSettings> turn = {},
             const std::function<void(DevServerOptions&)>& adjust = {}) {
    server.reset();
    DevServerOptions options;
    options.databasePath = databasePath;
    options.port = port;
    options.certificates = certificates;
    options.turn = std::move(turn);
    if (adjust) adjust(options);
    options.emailCodes = [this](const std::string& email, const std::string& code) {
      std::lock_guard lock(mutex);
      codes[email] = code;
    };
    options.pairingCodes = [this](const std::string& hostName, const std::string& code, const std::string& hostKey) {
      std::lock_guard lock(mutex);
      pairingCodes.push_back(hostName + " " + code + " " + hostKey);
    };
    server.emplace(std::move(options));
  }
  ~DevServerFixture() override {
    server.reset();
    std::filesystem::remove(caFile);
  }

  std::string origin() const { return server->origin(); }

  std::optional<std::string> codeFor(const std::string& email) {
    std::lock_guard lock(mutex);
    const auto found = codes.find(email);
    if (found == codes.end()) return std::nullopt;
    return found->second;
  }

  session::DeviceIdentity newIdentity() { return loop.runUntilComplete(session::DeviceIdentity::generate()); }

  // The request signer of the installed identity, as the application makes it.
  static std::shared_ptr<account::AccountRequestSigner> signerFor(const session::DeviceIdentity& identity) {
    return std::make_shared<account::CallbackAccountRequestSigner>([identity] {
      return makeReadyFuture(account::AccountRequestSigningIdentity(
          identity.publicKey(), [identity](std::string method, std::string path, std::string body) {
            Completer<account::SignatureHeaders> completer;
            auto signing = identity.signHttpRequest(body, method, path);
            signing.onComplete([completer, signing] {
              if (signing.hasError()) return completer.completeError(signing.error());
              account::SignatureHeaders headers;
              for (auto& header : signing.get().headers()) headers.push_back(header);
              completer.complete(headers);
            });
            return completer.future();
          }));
    });
  }

  // The sign-in client signing with the identity.
  std::shared_ptr<account::WorkerAuthApiClient> signInClient(const session::DeviceIdentity& identity) {
    return std::make_shared<account::WorkerAuthApiClient>(
        account::WorkerAuthConfiguration(origin()), signerFor(identity),
        std::make_shared<account::IoWorkerAuthHttpTransport>(platform::BeastHttpClient::create()));
  }

  // Signs in by e-mail code, reading the code the server printed.
  account::WorkerAuthSession signIn(const std::string& email, const session::DeviceIdentity& identity) {
    auto client = signInClient(identity);
    const auto challenge = loop.runUntilComplete(client->createEmailChallenge(
        std::nullopt, email, std::nullopt, account::AccountAuthPurpose::signIn, account::newWorkerAuthRequestId()));
    const auto code = codeFor(email);
    EXPECT_TRUE(code.has_value());
    return loop.runUntilComplete(client->verifyEmailChallenge(std::nullopt, challenge.challenge.challengeId, *code));
  }

  // The exception of type E the future fails with; a test failure, and
  // `otherwise`, when it succeeds.
  template <typename E, typename T>
  E failureOf(Future<T> future, E otherwise) {
    loop.runUntil([&] { return future.isDone(); });
    try {
      future.get();
    } catch (const E& error) {
      return error;
    }
    ADD_FAILURE() << "expected the future to fail";
    return otherwise;
  }

  AsioLoop loop;
  platform::testing::TestCertificates certificates = platform::testing::TestCertificates::create();
  std::filesystem::path caFile;
  std::optional<DevServer> server;
  std::mutex mutex;
  std::map<std::string, std::string> codes;
  // "host-name code host-key" of each standby room, for the console.
  std::vector<std::string> pairingCodes;

 private:
  static int& serial() {
    static int value = 0;
    return value;
  }
};

}  // namespace orvane::devserver::testing
