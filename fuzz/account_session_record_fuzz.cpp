// The account session as the keychain stores it for the configured server.
#include "account/worker_auth_session.h"
#include "fuzz_input.h"

using orvane::account::WorkerAuthConfiguration;
using orvane::account::WorkerAuthSession;
using orvane::account::WorkerAuthSessionFormatException;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const WorkerAuthConfiguration configuration("https://api.example.com");
  const std::string_view text = orvane::fuzz::viewOf(data, size);
  std::optional<WorkerAuthSession> session;
  try {
    session = WorkerAuthSession::decode(text, configuration);
  } catch (const WorkerAuthSessionFormatException&) {
    return 0;
  }
  orvane::fuzz::require(WorkerAuthSession::decode(session->encode(configuration), configuration) == *session);
  // A stored session with an expired access token is still a session; only
  // the lifetime rule may refuse it when expiry is not allowed.
  try {
    orvane::fuzz::require(WorkerAuthSession::decode(text, configuration, false) == *session);
  } catch (const WorkerAuthSessionFormatException& error) {
    orvane::fuzz::require(error.message() == "session lifetime");
  }
  return 0;
}
