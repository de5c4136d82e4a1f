// A scripted sign-in transport and a signer of well-formed headers for tests.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "account/account_request_signer.h"
#include "account/worker_auth_http_transport.h"

namespace orvane::account::testing {

// 43 characters is the length AccountRequestSigningIdentity accepts; a key of 42 or 44 makes its
// constructor throw, and loadIdentity below would fail with it.
inline const std::string kTestPublicKey(43, 'K');

// The nonce and signature are filler of fixed length, so nothing is computed and equal arguments
// give equal headers.
inline SignatureHeaders wellFormedSignature(const std::string& publicKey = kTestPublicKey,
                                            std::string timestamp = "1767225600000") {
  return {{"x-pellidor-public-key", publicKey},
          {"x-pellidor-timestamp", std::move(timestamp)},
          {"x-pellidor-nonce", std::string(22, 'n')},
          {"x-pellidor-signature", std::string(86, 's')}};
}

// Signs every request with the given headers and records what it signed.
class RecordingSigner final : public AccountRequestSigner {
 public:
  struct Signed {
    std::string method, path, body;
  };
  explicit RecordingSigner(SignatureHeaders headers = wellFormedSignature()) : headers_(std::move(headers)) {}

  // Counts identity loads apart from signatures, so a test can tell whether an identity was
  // reused. The callback holds a plain this, so the signer must outlive the identities it gives
  // out.
  Future<AccountRequestSigningIdentity> loadIdentity() override {
    ++loads;
    return makeReadyFuture(AccountRequestSigningIdentity(
        kTestPublicKey, [this](std::string method, std::string path, std::string body) {
          signedRequests.push_back({method, path, body});
          return makeReadyFuture(headers_);
        }));
  }

  int loads = 0;
  std::vector<Signed> signedRequests;

 private:
  SignatureHeaders headers_;
};

// Answers each request with the next scripted answer, or leaves it pending
// (see pending) when none is scripted.
class ScriptedTransport final : public WorkerAuthHttpTransport {
 public:
  using Answer = std::function<Future<WorkerAuthHttpResponse>(const WorkerAuthHttpRequest&)>;

  // The request is recorded first, whether or not an answer is scripted. The answer leaves the
  // queue before it is called, so it may script the next one itself.
  Future<WorkerAuthHttpResponse> send(WorkerAuthHttpRequest request) override {
    requests.push_back(request);
    if (answers_.empty()) {
      // The test completes this request later through pending. Adding to the end of a deque keeps
      // references to earlier completers valid.
      pending.emplace_back();
      return pending.back().future();
    }
    Answer answer = std::move(answers_.front());
    answers_.pop_front();
    return answer(requests.back());
  }

  void answer(Answer answer) { answers_.push_back(std::move(answer)); }
  // One call scripts one answer: two requests need two calls.
  void answer(int status, std::string body) {
    answers_.push_back([status, body](const WorkerAuthHttpRequest&) {
      return makeReadyFuture(WorkerAuthHttpResponse{status, Bytes(body.begin(), body.end())});
    });
  }
  // The error arrives through the returned future; send itself does not throw it.
  void fail(std::exception_ptr error) {
    answers_.push_back([error](const WorkerAuthHttpRequest&) { return makeFailedFuture<WorkerAuthHttpResponse>(error); });
  }

  // Holds every request in sending order, while pending holds only those that met an empty script,
  // so their indexes differ once an answer has been used.
  std::vector<WorkerAuthHttpRequest> requests;
  std::deque<Completer<WorkerAuthHttpResponse>> pending;

 private:
  std::deque<Answer> answers_;
};

}  // namespace orvane::account::testing
