/*
 * Sends one account API request and turns its answer into a JSON object or an exception. One
 * budget times each awaited step in order: token, sign, transport, body. Failures of the transport
 * and body stages pass through stageFailure, which gives them an AccountApiException kind, while
 * those of the token and sign stages go to the outer handler as they are. That handler cancels or
 * finishes the budget before it rethrows, so a failed request leaves no budget open.
 */
#include "account_api/account_api_client.h"

#include "account_api/account_api_exception.h"
#include "core/json.h"
#include "core/text.h"

// Stages are started before they are awaited: GCC 12 destroys a capturing
// lambda that is a temporary of a co_await operand twice.

namespace orvane::account_api {

namespace {

using Kind = AccountApiErrorKind;

AccountApiException tooLarge() { return AccountApiException(Kind::responseTooLarge, "Account API response exceeds 64 KiB"); }

// Maps a failed stage to the error the caller sees.
std::exception_ptr stageFailure(std::exception_ptr failure, const char* timedOut, const char* failed) {
  // The order of handlers decides the kind. An AccountApiException raised inside the stage, such
  // as the UTF-8 error, keeps its own kind and text; a timeout or an unknown error carries the
  // original failure along with it.
  try {
    std::rethrow_exception(failure);
  } catch (const AccountApiException&) {
    return failure;
  } catch (const TimeoutException&) {
    return std::make_exception_ptr(AccountApiException(Kind::timeout, timedOut, std::nullopt, std::nullopt, failure));
  } catch (const platform::HttpBodyTooLargeException&) {
    return std::make_exception_ptr(tooLarge());
  } catch (...) {
    return std::make_exception_ptr(AccountApiException(Kind::transport, failed, std::nullopt, std::nullopt, failure));
  }
}

// Builds the server error for a status outside 200 to 299. A 409 with
// {"error":"Nope","code":"device_revoked"} gives the text "Nope", status 409 and that code. A body
// that is not JSON is no error of its own: the reason phrase is used, or the fixed text when that
// is empty too.
AccountApiException refusal(int status, const std::string& reasonPhrase, const std::string& text) {
  std::optional<std::string> error;
  std::optional<std::string> code;
  if (!text.empty()) {
    try {
      const Value parsed = parseJson(text);
      if (const ValueMap* object = parsed.ifMap()) {
        const std::string* e = object->get("error").ifString();
        // An empty error text counts as none, so the fallback below applies; an empty code is kept
        // as it is.
        if (e && !e->empty()) error = *e;
        if (const std::string* c = object->get("code").ifString()) code = *c;
      }
    } catch (const FormatException&) {
    }
  }
  if (!error) error = reasonPhrase.empty() ? "Account API request was rejected" : reasonPhrase;
  return AccountApiException(Kind::server, *error, status, code);
}

}  // namespace

void AccountApiResponseBudget::take(std::size_t n) {
  // Checking before subtracting keeps the unsigned count from wrapping. With 100 left, take(60)
  // leaves 40, and take(41) then throws and still leaves 40.
  if (n > remaining_) throw tooLarge();
  remaining_ -= n;
}

// The shared state and the plan are held by value in the coroutine, so they outlive every
// suspension. The stage lambdas capture copies for the same reason: none of them points into this
// coroutine's frame.
Task<ValueMap> AccountApiClient::request(std::shared_ptr<Shared> shared, RequestPlan plan) {
  const auto budget = plan.requestBudget ? plan.requestBudget
                                         : session::HttpRequestBudget::create(kRequestBudget, plan.method, plan.path);
  std::exception_ptr failure;
  try {
    std::optional<std::string> token;
    if (plan.includeBearer) {
      // A token given in the plan skips the token stage, so the provider is not asked and
      // forceRefresh has no effect.
      if (plan.bearerToken) {
        token = plan.bearerToken;
      } else {
        const auto provider = shared->getAccessToken;
        const bool force = plan.forceRefresh;
        auto tokenStage = budget->wait<std::string>("token", [provider, force] { return provider(force); });
        token = co_await tokenStage;
      }
    }
    const std::string address = shared->origin + plan.path;
    std::optional<std::string> bodyText;
    // The body is serialized once, and this same text is both signed and sent; serializing it
    // twice would risk a signature over different bytes.
    if (plan.body) bodyText = toJson(Value(*plan.body));
    session::HeaderFields headers{{"accept", "application/json"}, {"X-Orvane-Request-Id", budget->requestId()}};
    if (token) headers.emplace_back("authorization", "Bearer " + *token);
    if (bodyText) headers.emplace_back("content-type", "application/json; charset=utf-8");
    if (plan.identity || plan.signerDeviceId) {
      // Identity and device id come as a pair. One without the other is a caller's mistake and
      // leaves as a StateError, before anything is sent.
      if (!plan.identity || !plan.signerDeviceId) throw StateError("Signed account request configuration is incomplete");
      const session::DeviceIdentity identity = *plan.identity;
      const std::string body = bodyText.value_or("");
      const std::string method = plan.method;
      // The signature covers the path without its query, although the address keeps it: "/a?b=1"
      // is signed as "/a". Without a '?', find gives npos and substr returns the whole path.
      const std::string path = plan.path.substr(0, plan.path.find('?'));
      auto signStage = budget->wait<session::SignedHttpRequest>(
          "sign", [identity, body, method, path] { return identity.signHttpRequest(body, method, path); });
      const session::SignedHttpRequest signature = co_await signStage;
      for (auto& header : signature.headers()) headers.push_back(header);
      headers.emplace_back("x-pellidor-device", *plan.signerDeviceId);
    }

    std::optional<AccountApiTransportResponse> response;
    std::exception_ptr transportFailure;
    try {
      const auto transport = shared->transport;
      AccountApiTransportRequest outgoing{plan.method, address, headers, bodyText, budget};
      auto transportStage = budget->wait<AccountApiTransportResponse>(
          "transport", [transport, outgoing] { return transport->send(outgoing); });
      response = co_await transportStage;
    } catch (...) {
      transportFailure = stageFailure(std::current_exception(), "Account API request timed out", "Account API request failed");
    }
    if (transportFailure) std::rethrow_exception(transportFailure);

    const std::size_t limit = plan.responseBudget ? plan.responseBudget->remaining() : kMaxResponseBytes;
    std::string text;
    std::exception_ptr bodyFailure;
    try {
      // A declared length over the limit fails before any body is read. The cast keeps the
      // comparison signed, so the -1 of an undeclared length passes here and the reader enforces
      // the limit instead.
      if (response->contentLength > static_cast<std::int64_t>(limit)) throw tooLarge();
      const auto reader = response->readBody;
      auto bodyStage = budget->wait<Bytes>("body", [reader, limit] { return reader(limit); });
      const Bytes bytes = co_await bodyStage;
      // The status is on record even when the text turns out malformed.
      budget->response(response->statusCode);
      // Charges the bytes that really arrived, not the declared length. The limit was read before
      // the wait, so take checks again in case another request has drawn on the same budget
      // meanwhile.
      if (plan.responseBudget) plan.responseBudget->take(bytes.size());
      text.assign(bytes.begin(), bytes.end());
      if (!isValidUtf8(text)) {
        throw AccountApiException(Kind::invalidResponse, "Account API response is not valid UTF-8");
      }
    } catch (...) {
      bodyFailure = stageFailure(std::current_exception(), "Account API response timed out", "Account API response failed");
    }
    if (bodyFailure) std::rethrow_exception(bodyFailure);

    const int status = response->statusCode;
    if (status < 200 || status > 299) throw refusal(status, response->reasonPhrase, text);
    // A 204 where 200 is expected fails here unless the plan lists 204 as an alternate.
    if (status != plan.expectedStatus && !plan.alternateSuccessStatusCodes.contains(status)) {
      throw AccountApiException(Kind::unexpectedStatus,
                                "Account API returned " + std::to_string(status) + "; expected " +
                                    std::to_string(plan.expectedStatus),
                                status);
    }
    // This holds for alternate statuses as well, since the caller is owed an object.
    if (text.empty()) throw invalidResponse("Account API response is empty");
    Value parsed;
    try {
      parsed = parseJson(text);
    } catch (const FormatException&) {
      throw AccountApiException(Kind::invalidResponse, "Account API response is not valid JSON", std::nullopt,
                                std::nullopt, std::current_exception());
    }
    if (!parsed.isMap()) throw invalidResponseField("response");
    budget->finish();
    co_return std::move(parsed.asMap());
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    std::rethrow_exception(failure);
  } catch (const AccountApiException&) {
    budget->cancel();
  } catch (const TimeoutException&) {
    // Timeouts of the token and sign stages arrive here unconverted, because only the transport
    // and body stages use stageFailure.
    failure = std::make_exception_ptr(
        AccountApiException(Kind::timeout, "Account API request timed out", std::nullopt, std::nullopt, failure));
  } catch (...) {
    budget->cancel();
  }
  budget->finish();
  std::rethrow_exception(failure);
}

}  // namespace orvane::account_api
