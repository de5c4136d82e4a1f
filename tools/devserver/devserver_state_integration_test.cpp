// What the devserver keeps in its state folder: the CA made once and reused,
// and accounts, devices and sessions that survive a restart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "account_api/account_api_client.h"
#include "certificate_folder.h"
#include "testing/devserver_fixture.h"

namespace orvane::devserver {
namespace {

// The folder name carries the process id, so test processes running side by side do not share it.
// Tests within one process do, and the destructor empties it between them.
class DevServerStateTest : public testing::DevServerFixture {
 protected:
  ~DevServerStateTest() override { std::filesystem::remove_all(folder); }

  std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                 ("orvane-devserver-state-" + std::to_string(::getpid()));
};

TEST_F(DevServerStateTest, TheCertificateAuthorityIsMadeOnceAndKeptPrivate) {
  const auto first = loadOrCreateCertificates(folder);
  const auto again = loadOrCreateCertificates(folder);
  EXPECT_EQ(first.caPem, again.caPem);
  EXPECT_EQ(first.serverKeyPem, again.serverKeyPem);
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: the owner alone may enter the
  // folder or read the key.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder / "server-key.pem").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A damaged file makes a new authority rather than a server nobody trusts.
  std::ofstream(folder / "server.pem") << "not a certificate";
  // Only the server certificate was damaged, yet the CA must differ too, since the set is made
  // anew as a whole.
  EXPECT_NE(loadOrCreateCertificates(folder).caPem, first.caPem);
}

TEST_F(DevServerStateTest, AccountsDevicesAndSessionsSurviveARestart) {
  std::filesystem::create_directories(folder);
  const std::string database = (folder / "devserver.sqlite").string();
  start(database);
  const auto identity = newIdentity();
  const auto session = signIn("hal@example.com", identity);
  auto client = account_api::AccountApiClient::create(
      origin(), [token = session.accessToken](bool) { return makeReadyFuture(token); });
  loop.runUntilComplete(client->registerDevice("hal-host-0001", "Hal's Mac", identity));
  client->close();

  // The port is read from the running server before the call begins, so the restarted one is asked
  // to use the same port.
  start(database, server->port());
  client = account_api::AccountApiClient::create(
      origin(), [token = session.accessToken](bool) { return makeReadyFuture(token); });
  EXPECT_EQ(loop.runUntilComplete(client->bootstrapAccount()).accountId, session.user.uid);
  const auto devices = loop.runUntilComplete(client->listDevices());
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].deviceId, "hal-host-0001");
  const auto refreshed =
      loop.runUntilComplete(signInClient(identity)->refreshSession(session.refreshToken, "refresh-after-restart"));
  // A refresh changes the tokens but keeps the session id.
  EXPECT_EQ(refreshed.sessionId, session.sessionId);
  client->close();
}

}  // namespace
}  // namespace orvane::devserver
