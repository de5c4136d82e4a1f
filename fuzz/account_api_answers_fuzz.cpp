// The account API client's reading of the server's answers: the first line
// names the request, each further line answers the next request it makes
// (a device listing makes one per page).
#include <deque>
#include <functional>
#include <map>

#include "account_api/account_api_client.h"
#include "account_api/account_api_exception.h"
#include "fuzz_async.h"
#include "platform/http_types.h"
#include "scripted_input.h"

namespace {

using namespace orvane::account_api;
using orvane::Bytes;
using orvane::FakeLoop;
using orvane::Future;
using orvane::fuzz::HttpAnswer;
using orvane::fuzz::require;
using orvane::fuzz::succeeded;
using orvane::session::DeviceIdentity;

// Gives each request the next answer, declaring its length and reading its
// body within the client's limit as the HTTP transport does; a request with
// no answer left finds the connection closed.
class ScriptedAccountApi final : public AccountApiTransport {
 public:
  explicit ScriptedAccountApi(std::vector<HttpAnswer> answers) : answers_(answers.begin(), answers.end()) {}

  Future<AccountApiTransportResponse> send(AccountApiTransportRequest) override {
    if (answers_.empty()) {
      return orvane::makeFailedFuture<AccountApiTransportResponse>(
          std::make_exception_ptr(orvane::SocketException("Connection closed")));
    }
    auto body = std::make_shared<Bytes>(answers_.front().body.begin(), answers_.front().body.end());
    AccountApiTransportResponse response;
    response.statusCode = answers_.front().status;
    response.contentLength = static_cast<std::int64_t>(body->size());
    response.readBody = [body](std::size_t maxBytes) {
      if (body->size() > maxBytes) {
        return orvane::makeFailedFuture<Bytes>(std::make_exception_ptr(
            orvane::platform::HttpBodyTooLargeException("The answer is too large", maxBytes)));
      }
      return orvane::makeReadyFuture(*body);
    };
    answers_.pop_front();
    return orvane::makeReadyFuture(std::move(response));
  }
  void close() override {}

 private:
  std::deque<HttpAnswer> answers_;
};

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
bool answered(FakeLoop& loop, const Future<T>& call) {
  return succeeded<AccountApiException>(loop, call);
}

void settle(FakeLoop& loop, const Future<AccountDevice>& call) { answered(loop, call); }
void settle(FakeLoop& loop, const Future<Account>& call) { answered(loop, call); }
void settle(FakeLoop& loop, const Future<AccountDeletionStatus>& call) { answered(loop, call); }
void settle(FakeLoop& loop, const Future<AccountDeletionResult>& call) { answered(loop, call); }

void settle(FakeLoop& loop, const Future<std::vector<AccountDevice>>& call) {
  if (!answered(loop, call)) return;
  require(call.get().size() <= AccountApiClient::kMaxDevicePages * AccountApiClient::kDevicePageLimit);
}

void settle(FakeLoop& loop, const Future<DeviceEnrollmentSnapshot>& call) {
  if (!answered(loop, call)) return;
  require(validEnrollmentToken(call.get().publicKeyFingerprint));
}

// A redeemed session is stored as it is and must read back so; its format
// errors pass unconverted.
void settle(FakeLoop& loop, const Future<orvane::account::WorkerAuthSession>& call) {
  if (!succeeded<AccountApiException, orvane::account::WorkerAuthSessionFormatException>(loop, call)) return;
  const auto session = call.get();
  static const orvane::account::WorkerAuthConfiguration configuration("https://api.example.com");
  require(orvane::account::WorkerAuthSession::decode(session.encode(configuration), configuration) == session);
}

using Request = std::function<void(FakeLoop&, AccountApiClient&)>;

const std::map<std::string, Request, std::less<>>& requests() {
  static const std::map<std::string, Request, std::less<>> requests{
      {"bootstrap", [](FakeLoop& loop, AccountApiClient& client) { settle(loop, client.bootstrapAccount()); }},
      {"register", [](FakeLoop& loop, AccountApiClient& client) {
         settle(loop, client.registerDevice(kHostId, kDisplayName, hostIdentity()));
       }},
      {"devices", [](FakeLoop& loop, AccountApiClient& client) { settle(loop, client.listDevices()); }},
      {"revoke", [](FakeLoop& loop, AccountApiClient& client) {
         settle(loop, client.revokeDevice(hostIdentity(), kHostId, "phone-device-1"));
       }},
      {"signOut", [](FakeLoop& loop, AccountApiClient& client) {
         settle(loop, client.signOutCurrentDevice(kHostId, hostIdentity()));
       }},
      {"remoteAccess", [](FakeLoop& loop, AccountApiClient& client) {
         settle(loop, client.setHostRemoteAccess(true, false, kHostId, hostIdentity()));
       }},
      {"deletionStatus", [](FakeLoop& loop, AccountApiClient& client) {
         settle(loop, client.getAccountDeletionStatus(hostIdentity(), kHostId));
       }},
      {"deleteAccount", [](FakeLoop& loop, AccountApiClient& client) {
         settle(loop, client.deleteAccount(hostIdentity(), kHostId));
       }},
      {"enrollmentCreate", [](FakeLoop& loop, AccountApiClient& client) {
         settle(loop, client.createDeviceEnrollment(kCode, kHostId, kDisplayName, hostIdentity(), kSecret, kRequestId));
       }},
      {"enrollmentStatus", [](FakeLoop& loop, AccountApiClient& client) {
         settle(loop, client.deviceEnrollmentStatus(kCode, kHostId, hostIdentity()));
       }},
      {"enrollmentCancel", [](FakeLoop& loop, AccountApiClient& client) {
         settle(loop, client.cancelDeviceEnrollment(kCode, kHostId, hostIdentity()));
       }},
      {"enrollmentRedeem", [](FakeLoop& loop, AccountApiClient& client) {
         settle(loop, client.redeemDeviceEnrollment(kCode, kHostId, hostIdentity(), kSecret, kRequestId));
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
  orvane::fuzz::FuzzLoop loop;
  AccountApiClient client(
      "https://api.example.com", [](bool) { return orvane::makeReadyFuture(std::string("access-token")); },
      std::make_shared<ScriptedAccountApi>(orvane::fuzz::httpAnswersOf(script.answers)));
  request->second(*loop, client);
  return 0;
}
