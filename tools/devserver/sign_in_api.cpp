/*
 * Answers the routes under v1/auth: it issues e-mail codes, exchanges a correct code for a
 * session, refreshes sessions and ends them. handle settles the route first, has the signature
 * verified, and hands the resulting key to the branches that need it. State lives in the
 * directory's store: createChallenge writes a challenge plus lookup records by request id and by
 * address with key, and verifyChallenge reads the challenge back, counts wrong codes and marks it
 * consumed. Refusals leave as exceptions, while an unmatched route gives nullopt.
 */
#include "sign_in_api.h"

#include <regex>

#include "core/text.h"
#include "platform/crypto.h"

namespace orvane::devserver {

namespace {

const std::regex kUuid("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
const std::regex kEmail("[^@\\s]+@[^@\\s]+\\.[^@\\s]+");

// Needs an address with an @, which createChallenge checks before storing it; otherwise at would
// be npos and substr would throw. A local part of ann becomes a***, followed by the unchanged
// domain.
std::string maskedEmail(const std::string& email) {
  const auto at = email.find('@');
  return email.substr(0, 1) + "***" + email.substr(at);
}

std::string newCode() {
  const Bytes random = platform::secureRandomBytes(SignInApi::kCodeLength);
  std::string code;
  // A byte of 137 gives the digit 7. The code is built as text, so leading zeros are kept.
  for (std::uint8_t byte : random) code += static_cast<char>('0' + byte % 10);
  return code;
}

// Shared by new and repeated challenges, so a repeated request sees the stored deadlines beside
// the current server time. Neither the code nor its digest is included.
ValueMap challengeAnswer(const ValueMap& challenge, std::int64_t now) {
  return ValueMap{{"challengeId", challenge.get("challengeId")},
                  {"maskedEmail", maskedEmail(textOf(challenge, "email"))},
                  {"serverTimeMs", ms(now)},
                  {"expiresAtMs", challenge.get("expiresAtMs")},
                  {"resendAtMs", challenge.get("resendAtMs")}};
}

}  // namespace

std::optional<ServerAnswer> SignInApi::handle(const ServerRequest& request, const Route& route) {
  if (route.segments.size() < 2 || route.segments[0] != "v1" || route.segments[1] != "auth") return std::nullopt;
  const std::int64_t now = nowMs();
  // Answered before the signature check, so a client can read the configuration without signing.
  if (request.method == "GET" && route.is({"v1", "auth", "config"})) {
    return jsonAnswer(200, ValueMap{{"methods", ValueList{"emailOtp"}},
                                    {"emailOtp", ValueMap{{"codeLength", kCodeLength},
                                                          {"expiresInSeconds", kCodeLifetimeSeconds},
                                                          {"resendAfterSeconds", kResendAfterSeconds}}}});
  }
  if (request.method == "POST" &&
      (route.is({"v1", "auth", "provider", "challenges"}) || route.is({"v1", "auth", "google", "exchange"}) ||
       route.is({"v1", "auth", "apple", "exchange"}) || route.is({"v1", "auth", "provider", "challenges", "*", "cancel"}))) {
    throw Refusal{403, "method_not_allowed", "Provider sign-in is unavailable on this server; use the e-mail code."};
  }
  // Fixes the allowed pairs of method and route before any signature work. The branches below test
  // the route alone and rely on this, and the code after the last branch can assume DELETE of the
  // session.
  const bool known = (request.method == "POST" && (route.is({"v1", "auth", "session", "refresh"}) ||
                                                   route.is({"v1", "auth", "email", "challenges"}) ||
                                                   route.is({"v1", "auth", "email", "challenges", "*", "verify"}))) ||
                     (request.method == "DELETE" && route.is({"v1", "auth", "session"}));
  if (!known) return std::nullopt;

  const std::string key = signatures_.verify(request, now);
  const ValueMap body = jsonBody(request);
  requireOwnKey(body, key);

  if (route.is({"v1", "auth", "session", "refresh"})) {
    allowOnly(body, {"refreshToken", "requestId", "devicePublicKey"});
    const std::string& refreshToken = requireText(body, "refreshToken", 4096);
    const std::string& requestId = requireText(body, "requestId", 128);
    return jsonAnswer(200, ValueMap{{"session", directory_.refreshSession(refreshToken, requestId, key, now)}});
  }
  if (route.is({"v1", "auth", "email", "challenges"})) return createChallenge(request, body, now);
  if (route.is({"v1", "auth", "email", "challenges", "*", "verify"})) {
    // Segment 4 is the * of the pattern, counted from v1 as segment 0: the challenge id.
    return verifyChallenge(route.segments[4], body, key, now);
  }
  allowOnly(body, {"devicePublicKey"});
  const auto token = bearerToken(request);
  if (!token) throw Refusal{401, "bearer_missing", "The request needs a bearer token."};
  directory_.endSession(*token, key);
  return ServerAnswer{204, ""};
}

// The order matters: validation, then the repeated requestId, then the resend wait, then the
// hourly count. A repeated request therefore gets its challenge back with 200, without a second
// e-mail or a use of the hourly allowance; a new challenge answers 201.
ServerAnswer SignInApi::createChallenge(const ServerRequest& request, const ValueMap& body, std::int64_t now) {
  allowOnly(body, {"email", "requestId", "purpose", "expectedAccountId", "devicePublicKey"});
  const std::string email = std::string(trimUnicode(requireText(body, "email", 320)));
  const std::string& requestId = requireText(body, "requestId", 128);
  const std::string& purpose = requireText(body, "purpose", 32);
  const auto expectedAccountId = optionalText(body, "expectedAccountId", 255);
  if (!std::regex_match(email, kEmail)) throw Refusal{400, "invalid_email", "The e-mail address is not valid."};
  if (!std::regex_match(requestId, kUuid)) throw Refusal{400, "invalid_request", "The requestId must be a UUID."};
  if (purpose != "signIn" && purpose != "sensitiveAction" && purpose != "accountDeletion") {
    throw Refusal{400, "invalid_request", "The purpose is not known."};
  }
  // A bearer token is optional here. With one, a wrong expected account is refused at once;
  // without one, the expectation is stored and checked in verifyChallenge.
  if (bearerToken(request)) {
    const Caller caller = directory_.authenticate(request, now);
    if (expectedAccountId && *expectedAccountId != caller.accountId) {
      throw Refusal{403, "auth_identity_account_mismatch", "The expected account is not the signed-in account."};
    }
  }
  // Stored as the challenge's publicKey, which verifyChallenge compares with the key that the
  // signature check returned.
  const std::string key = textOf(body, "devicePublicKey");
  if (const auto earlier = directory_.store().get("challenge-request", requestId)) {
    const auto challenge = directory_.store().get("challenge", textOf(*earlier, "challengeId"));
    if (challenge && textOf(*challenge, "publicKey") == key && textOf(*challenge, "email") == email) {
      return jsonAnswer(200, challengeAnswer(*challenge, now));
    }
    throw Refusal{409, "request_id_reused", "The requestId was used for another challenge."};
  }
  // The resend wait applies per address and device key, ignoring ASCII case in the address. The
  // address cannot contain a space, so the separator is unambiguous.
  const std::string lastKey = asciiLower(email) + " " + key;
  if (const auto last = directory_.store().get("challenge-last", lastKey)) {
    const auto previous = directory_.store().get("challenge", textOf(*last, "challengeId"));
    // A consumed challenge lifts the wait. Otherwise a challenge made at 1000000 ms blocks another
    // until 1030000 ms, when the comparison first fails.
    if (previous && intOf(*previous, "resendAtMs") > now && previous->get("consumed") != Value(true)) {
      throw Refusal{429, "auth_email_resend_too_soon", "Wait before asking for another code."};
    }
  }
  countCodeFor(email, now);
  const std::string code = newCode();
  const std::string challengeId = newUuid();
  // The digest covers the challenge id as well as the code, so equal codes in two challenges have
  // different digests. verifyChallenge must join them in the same way.
  const ValueMap challenge{{"challengeId", challengeId},
                           {"email", email},
                           {"codeDigest", secretDigest(challengeId + ":" + code)},
                           {"purpose", purpose},
                           {"expectedAccountId", expectedAccountId ? Value(*expectedAccountId) : Value()},
                           {"publicKey", key},
                           {"expiresAtMs", ms(now + kCodeLifetimeSeconds * 1000LL)},
                           {"resendAtMs", ms(now + kResendAfterSeconds * 1000LL)},
                           {"attempts", 0},
                           {"consumed", false}};
  directory_.store().put("challenge", challengeId, challenge);
  directory_.store().put("challenge-request", requestId, ValueMap{{"challengeId", challengeId}});
  directory_.store().put("challenge-last", lastKey, ValueMap{{"challengeId", challengeId}});
  // Sent after the records are written, so the challenge can already be verified when the code
  // arrives.
  emailCodes_(email, code);
  return jsonAnswer(201, challengeAnswer(challenge, now));
}

void SignInApi::countCodeFor(const std::string& email, std::int64_t now) {
  constexpr std::int64_t kHourMs = 3600 * 1000;
  const std::string address = asciiLower(email);
  ValueList sent;
  if (const auto record = directory_.store().get("challenge-address", address)) {
    for (const Value& at : record->get("sentAtMs").asList()) {
      // The window slides with now: at 4000000 ms the cutoff is 400000, so a time of 400000 is
      // dropped and 400001 still counts.
      if (at.asInt() > now - kHourMs) sent.push_back(at);
    }
  }
  // Thrown before anything is written, so a refused attempt does not prolong the block.
  if (std::ssize(sent) >= codesPerAddressHour_) {
    throw Refusal{429, "auth_email_rate_limited", "Too many codes were sent to this address; try again later."};
  }
  sent.push_back(ms(now));
  // Writing back the pruned list keeps it to at most codesPerAddressHour_ entries.
  directory_.store().put("challenge-address", address, ValueMap{{"sentAtMs", std::move(sent)}});
}

ServerAnswer SignInApi::verifyChallenge(const std::string& challengeId, const ValueMap& body, const std::string& key,
                                        std::int64_t now) {
  allowOnly(body, {"code", "devicePublicKey"});
  const std::string& code = requireText(body, "code", 64);
  auto challenge = directory_.store().get("challenge", challengeId);
  // An unknown id and another device's challenge get the same answer, so the caller cannot tell
  // them apart.
  if (!challenge || textOf(*challenge, "publicKey") != key) {
    throw Refusal{404, "auth_challenge_unavailable", "There is no such challenge for this device."};
  }
  if (challenge->get("consumed") == Value(true)) {
    throw Refusal{409, "auth_challenge_consumed", "The code was already used."};
  }
  if (intOf(*challenge, "expiresAtMs") <= now) throw Refusal{410, "auth_challenge_expired", "The code has expired."};
  // Five wrong codes are each answered with 400; from the sixth try on, even the right code gets
  // 423.
  if (intOf(*challenge, "attempts") >= kMaxAttempts) {
    throw Refusal{423, "auth_challenge_locked", "Too many wrong codes; ask for a new one."};
  }
  if (secretDigest(challengeId + ":" + code) != textOf(*challenge, "codeDigest")) {
    challenge->set("attempts", intOf(*challenge, "attempts") + 1);
    // The raised count must be stored before the throw, or the limit on attempts would not hold.
    directory_.store().put("challenge", challengeId, *challenge);
    throw Refusal{400, "auth_code_invalid", "The code is not correct."};
  }
  const std::string email = textOf(*challenge, "email");
  const std::string expected = textOf(*challenge, "expectedAccountId");
  const auto existing = directory_.accountIdForEmail(email);
  // An empty expected means that no account was named. This runs before consumed is set, so a
  // mismatch does not use up the code.
  if (!expected.empty() && existing != expected) {
    throw Refusal{403, "auth_identity_account_mismatch", "The code's e-mail address belongs to another account."};
  }
  // Stored before the session is opened, so a failure in the calls below cannot leave a code that
  // works again.
  challenge->set("consumed", true);
  directory_.store().put("challenge", challengeId, *challenge);
  const ValueMap account = directory_.accountForEmail(email, now);
  return jsonAnswer(200, ValueMap{{"session", directory_.openSession(account, key, now, now)}});
}

}  // namespace orvane::devserver
