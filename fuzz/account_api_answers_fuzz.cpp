// The account API client's reading of the server's answers: the first line
// names the request, each further line answers the next request it makes
// (a device listing makes one per page). The answers reach the client as a
// server sends them, through its HTTP transport and client
// (loopback_http_server.h).
#include <cstdio>
#include <functional>
#include <map>

#include "account_api/account_api_client.h"
#include "account_api/account_api_exception.h"
#include "account_api/account_api_transport.h"
#include "fuzz_async.h"
#include "loopback_http_server.h"
#include "scripted_input.h"

namespace {

using namespace orvane::account_api;
using orvane::FakeLoop;
using orvane::Future;
using orvane::fuzz::HttpAnswer;
using orvane::fuzz::LoopbackHttpServer;
using orvane::fuzz::require;
using orvane::session::DeviceIdentity;

// The bytes a server sends for the answer: its status line, its declared
// length when it has one, and the body up to where the connection closes.
std::string httpBytesOf(const HttpAnswer& answer) {
  char status[4];
  std::snprintf(status, sizeof status, "%03d", answer.status);
  std::string bytes = "HTTP/1.1 " + std::string(status) + " " + answer.reason + "\r\n";
  if (answer.declaredLength) bytes += "Content-Length: " + std::to_string(*answer.declaredLength) + "\r\n";
  bytes += "\r\n";
  bytes += answer.body.substr(0, answer.cutAt.value_or(answer.body.size()));
  return bytes;
}

// The identity of a fixed seed, so that seed answers can carry its
// fingerprint.
const DeviceIdentity& hostIdentity() {
  static const DeviceIdentity identity = [] {
    FakeLoop loop;
    return loop.resultOf(DeviceIdentity::fromEncodedPrivateKey("ed25519-v1:" + std::string(43, 'A')));
  }();
  return identity;
}

const std::string kHostId = "host-device-1";
const std::string kDisplayName = "Ada's Mac";
const std::string kCode(43, 'C');
const std::string kSecret(43, 'S');
const std::string kRequestId(43, 'R');

template <typename T>
bool answered(const Future<T>& call) {
  return LoopbackHttpServer::succeeded<AccountApiException>(call);
}

void settle(const Future<AccountDevice>& call) { answered(call); }
void settle(const Future<Account>& call) { answered(call); }
void settle(const Future<AccountDeletionStatus>& call) { answered(call); }
void settle(const Future<AccountDeletionResult>& call) { answered(call); }

void settle(const Future<std::vector<AccountDevice>>& call) {
  if (!answered(call)) return;
  require(call.get().size() <= AccountApiClient::kMaxDevicePages * AccountApiClient::kDevicePageLimit);
}

void settle(const Future<DeviceEnrollmentSnapshot>& call) {
  if (!answered(call)) return;
  require(validEnrollmentToken(call.get().publicKeyFingerprint));
}

// A redeemed session is stored as it is and must read back so; its format
// errors pass unconverted.
void settle(const Future<orvane::account::WorkerAuthSession>& call) {
  using orvane::account::WorkerAuthSessionFormatException;
  if (!LoopbackHttpServer::succeeded<AccountApiException, WorkerAuthSessionFormatException>(call)) return;
  const auto session = call.get();
  static const orvane::account::WorkerAuthConfiguration configuration("https://api.example.com");
  require(orvane::account::WorkerAuthSession::decode(session.encode(configuration), configuration) == session);
}

using Request = std::function<void(AccountApiClient&)>;

const std::map<std::string, Request, std::less<>>& requests() {
  static const std::map<std::string, Request, std::less<>> requests{
      {"bootstrap", [](AccountApiClient& client) { settle(client.bootstrapAccount()); }},
      {"register", [](AccountApiClient& client) {
         settle(client.registerDevice(kHostId, kDisplayName, hostIdentity()));
       }},
      {"devices", [](AccountApiClient& client) { settle(client.listDevices()); }},
      {"revoke", [](AccountApiClient& client) {
         settle(client.revokeDevice(hostIdentity(), kHostId, "phone-device-1"));
       }},
      {"signOut", [](AccountApiClient& client) {
         settle(client.signOutCurrentDevice(kHostId, hostIdentity()));
       }},
      {"remoteAccess", [](AccountApiClient& client) {
         settle(client.setHostRemoteAccess(true, false, kHostId, hostIdentity()));
       }},
      {"deletionStatus", [](AccountApiClient& client) {
         settle(client.getAccountDeletionStatus(hostIdentity(), kHostId));
       }},
      {"deleteAccount", [](AccountApiClient& client) {
         settle(client.deleteAccount(hostIdentity(), kHostId));
       }},
      {"enrollmentCreate", [](AccountApiClient& client) {
         settle(client.createDeviceEnrollment(kCode, kHostId, kDisplayName, hostIdentity(), kSecret, kRequestId));
       }},
      {"enrollmentStatus", [](AccountApiClient& client) {
         settle(client.deviceEnrollmentStatus(kCode, kHostId, hostIdentity()));
       }},
      {"enrollmentCancel", [](AccountApiClient& client) {
         settle(client.cancelDeviceEnrollment(kCode, kHostId, hostIdentity()));
       }},
      {"enrollmentRedeem", [](AccountApiClient& client) {
         settle(client.redeemDeviceEnrollment(kCode, kHostId, hostIdentity(), kSecret, kRequestId));
       }},
  };
  return requests;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto script = orvane::fuzz::scriptOf(data, size);
  const auto request = requests().find(script.call);
  if (request == requests().end()) {
    return 0;
  }
  hostIdentity();
  auto& server = LoopbackHttpServer::instance();
  for (const HttpAnswer& answer : orvane::fuzz::httpAnswersOf(script.answers)) server.answer(httpBytesOf(answer));
  {
    AccountApiClient client(
        "https://api.example.com", [](bool) { return orvane::makeReadyFuture(std::string("access-token")); },
        std::make_shared<IoAccountApiTransport>(LoopbackHttpServer::client()));
    request->second(client);
  }
  server.finish();
  return 0;
}
