/*
 * Sends signed JSON requests to the control server and turns the answers into typed results. Each
 * endpoint method builds a path, a body and an Authorization and awaits request, which checks the
 * server's origin, obtains the bearer token, signs, sends, reads and decodes, all with one budget
 * object. Room creation for an account takes its token from the provider; the other calls use the
 * token of the pairing or ticket they are given. The coroutines hold the client through
 * shared_from_this, so it has to be owned by a shared pointer, as create arranges.
 */
#include "session/control_plane/control_plane_client.h"

#include <boost/url/parse.hpp>

#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/percent_encoding.h"
#include "core/text.h"
#include "session/control_plane/control_plane_exception.h"
#include "session/control_plane/credential_origin.h"
#include "session/control_plane/http_request_budget.h"
#include "session/control_plane/staged_http_exchange.h"

namespace orvane::session {
namespace {

// Needs a scheme, so a relative reference throws. The parsed result is a view into text, hence the
// copy into a url that owns its characters.
boost::urls::url parseAbsolute(const std::string& text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) {
    throw FormatException("Invalid URI: " + parsed.error().message(), Value(text));
  }
  return boost::urls::url(*parsed);
}


// The id is percent-encoded so that a slash or question mark in it stays inside its path segment.
// The suffix is appended as it is and must already be valid in a path.
std::string pairingPath(const PairingCredential& pairing, std::string_view suffix = {}) {
  return "/v1/pairings/" + encodeUriComponent(pairing.pairingId()) + std::string(suffix);
}

// The body's own bytes, read where they are.
std::string_view decodeUtf8Body(const Bytes& bytes) {
  // The view points into bytes, so the caller has to keep them in place while it uses the text.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!isValidUtf8(text)) {
    throw FormatException("Control plane response is not valid UTF-8");
  }
  return text;
}

// Empty and malformed text both give nothing instead of an error, so that a failure status with an
// HTML page as its body is still reported by its status. request refuses the missing object itself
// when the status is a success.
std::optional<Value> decodeJsonOrNothing(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  try {
    return parseJson(text);
  } catch (const FormatException&) {
    return std::nullopt;
  }
}

}  // namespace

// Both addresses are parsed before a client exists, so a malformed one throws FormatException here
// and not at the first request.
std::shared_ptr<ControlPlaneClient> ControlPlaneClient::create(
    const std::string& baseUri, AccessTokenProvider accessToken, DeviceIdentity identity,
    const std::string& accountBaseUri, std::shared_ptr<platform::HttpClient> http) {
  auto base = parseAbsolute(baseUri);
  auto accountBase = parseAbsolute(accountBaseUri);
  if (!http) {
    http = platform::BeastHttpClient::create();
  }
  return std::shared_ptr<ControlPlaneClient>(
      new ControlPlaneClient(std::move(base), std::move(accessToken), std::move(identity),
                             std::move(accountBase), std::move(http)));
}

ControlPlaneClient::ControlPlaneClient(boost::urls::url baseUri, AccessTokenProvider accessToken,
                                       DeviceIdentity identity, boost::urls::url accountBaseUri,
                                       std::shared_ptr<platform::HttpClient> http)
    : baseUri_(std::move(baseUri)),
      accessToken_(std::move(accessToken)),
      identity_(std::move(identity)),
      accountBaseUri_(std::move(accountBaseUri)),
      http_(std::move(http)) {}

// Closes the HTTP client even when it was handed to create, which matters to a caller that shares
// it.
void ControlPlaneClient::close() { http_->close(); }

ControlPlaneClient::Authorization ControlPlaneClient::pairingAuthorization(
    const std::string& deviceId, const PairingCredential& pairing) {
  return Authorization{false, pairing.accessToken(), deviceId};
}

// The parameters are taken by value because the coroutine reads them after it has been suspended,
// when the caller's own objects may be gone.
Future<ValueMap> ControlPlaneClient::request(std::string method, std::string path,
                                             std::optional<ValueMap> body,
                                             Authorization authorization) {
  // Keeps the client alive to the end of the coroutine, even if the caller lets go of it during an
  // await.
  auto self = shared_from_this();
  // Made outside the try block so that the handler at the end can reach it. The same budget goes
  // through token, signature, sending and body.
  auto budget = HttpRequestBudget::create(kRequestTime, method, path);
  try {
    // Takes just scheme and authority from the base, so a path there is dropped: a base ending in
    // /app with the path /v1/rooms asks that host for /v1/rooms.
    const auto resolved = parseAbsolute(std::string(baseUri_.scheme()) + "://" +
                                        std::string(baseUri_.encoded_authority()) + path);
    // Checked before a token is fetched or anything is signed, so a refused server costs neither.
    if (!allowsHttpCredentials(resolved)) {
      throw StateError(authorization.account
                           ? "Account authentication requires HTTPS or a loopback server"
                           : "Device authentication requires HTTPS or a loopback server");
    }
    std::string bearer;
    if (authorization.account) {
      // The account token goes only to the origin of accountBaseUri_. A client set up for another
      // control server can still make the pairing and session calls, which skip this branch.
      if (!allowsHttpCredentials(accountBaseUri_) || !sameOrigin(accountBaseUri_, resolved)) {
        throw StateError("Account authentication is not allowed for this control server");
      }
      auto token = budget->wait<std::string>("token", accessToken_);
      bearer = co_await token;
      // The limit counts UTF-16 units, in which a character outside the basic plane takes two. An
      // empty token is refused here as well.
      const auto length = utf16Length(bearer);
      if (length == 0 || length > kMaxAccountTokenLength) {
        throw StateError("Account authentication returned an invalid token");
      }
    } else if (authorization.bearer) {
      bearer = *authorization.bearer;
    }

    // Serialized once, and the same text is signed and later sent, so the signature fits the bytes
    // that go out. Without a body, the empty string is signed.
    const std::string bodyText = body ? toJson(Value(*body)) : std::string();
    // The path is signed with its percent escapes in place, just as it stands in the URL; a
    // decoded one would differ for an id that needed escaping.
    const std::string signedPath(resolved.encoded_path());
    // The lambda refers to locals of this coroutine, which therefore have to outlive the await
    // below.
    auto signing = budget->wait<SignedHttpRequest>(
        "sign", [&] { return identity_.signHttpRequest(bodyText, method, signedPath); });
    const auto signature = co_await signing;

    platform::HttpRequest httpRequest;
    httpRequest.method = method;
    httpRequest.url = std::string(resolved.buffer());
    httpRequest.headers.push_back({"X-Orvane-Request-Id", budget->requestId()});
    for (auto& [name, value] : signature.headers()) {
      httpRequest.headers.push_back({name, value});
    }
    httpRequest.headers.push_back({"authorization", "Bearer " + bearer});
    if (authorization.deviceId) {
      httpRequest.headers.push_back({"x-pellidor-device", *authorization.deviceId});
    }
    // Tests body and not its text: getPairing and revokePairing pass none and send no content
    // type, while confirmPairing passes an empty map and sends it as an object.
    if (body) {
      httpRequest.headers.push_back({"content-type", "application/json; charset=utf-8"});
      httpRequest.body = bodyText;
    }

    auto sending = sendInStages(budget, http_, std::move(httpRequest));
    const auto response = co_await sending;
    auto reading =
        budget->wait<Bytes>("body", [&] { return response->readBody(kMaxResponseBytes); });
    Bytes bytes;
    // The body is read before the status is judged, so an oversized error page also ends as a
    // ProtocolFormatException and not as a ControlPlaneException.
    try {
      bytes = co_await reading;
    } catch (const platform::HttpBodyTooLargeException&) {
      throw ProtocolFormatException("Control plane response exceeds 64 KiB");
    }
    budget->response(response->statusCode());

    // Text that is not UTF-8 throws here whatever the status. bytes stays in scope for the view
    // that is being parsed.
    const auto decoded = decodeJsonOrNothing(decodeUtf8Body(bytes));
    // Null when there was no JSON, and also for JSON of another kind, such as an array. A failure
    // status passes the null on to fromResponse; a success status is refused below.
    const ValueMap* object = decoded ? decoded->ifMap() : nullptr;
    if (response->statusCode() < 200 || response->statusCode() > 299) {
      throw ControlPlaneException::fromResponse(response->statusCode(), response->reasonPhrase(),
                                                object, response->headers(), utcNowMicroseconds());
    }
    if (object == nullptr) {
      throw ProtocolFormatException("Control plane response must be an object");
    }
    budget->finish();
    co_return *object;
  } catch (...) {
    // A failure in any step above comes through here, a refused origin included, so the budget is
    // cancelled and finished before the same exception goes on to the caller.
    budget->cancel();
    budget->finish();
    throw;
  }
}

Future<RoomTicket> ControlPlaneClient::createRoom(std::string deviceId, std::string deviceName) {
  auto self = shared_from_this();
  // This request has no device header, so the device names itself in the body, together with its
  // public key.
  ValueMap body{
      {"deviceId", deviceId},
      {"deviceName", deviceName},
      {"devicePublicKey", identity_.publicKey()},
      {"sessionModel", toWire(SessionModel::accountV1)},
  };
  auto pending = request("POST", "/v1/rooms", std::move(body), Authorization{true, {}, {}});
  const auto answer = co_await pending;
  co_return RoomTicket::fromJson(answer);
}

Future<RoomTicket> ControlPlaneClient::createPairedRoom(std::string deviceId,
                                                        std::string deviceName,
                                                        PairingCredential pairing) {
  auto self = shared_from_this();
  // The body leaves out the device id, which pairingAuthorization puts into a header.
  ValueMap body{{"deviceName", deviceName}};
  auto pending = request("POST", pairingPath(pairing, "/rooms"), std::move(body),
                         pairingAuthorization(deviceId, pairing));
  const auto answer = co_await pending;
  auto ticket = RoomTicket::fromJson(answer);
  // A ticket from an accountV1 pairing also takes a capability from that pairing; other tickets
  // are returned as they were decoded.
  if (pairing.sessionModel() == SessionModel::accountV1) {
    co_return ticket.withAccountLeaseCapability(pairing);
  }
  co_return ticket;
}

Future<PairingStatus> ControlPlaneClient::getPairing(std::string deviceId,
                                                     PairingCredential pairing) {
  auto self = shared_from_this();
  auto pending =
      request("GET", pairingPath(pairing), std::nullopt, pairingAuthorization(deviceId, pairing));
  const auto answer = co_await pending;
  co_return PairingStatus::fromJson(answer);
}

Future<PairingStatus> ControlPlaneClient::confirmPairing(std::string deviceId,
                                                         PairingCredential pairing) {
  auto self = shared_from_this();
  auto pending = request("POST", pairingPath(pairing, "/confirm"), ValueMap{},
                         pairingAuthorization(deviceId, pairing));
  const auto answer = co_await pending;
  co_return PairingStatus::fromJson(answer);
}

Future<PairingStatus> ControlPlaneClient::revokePairing(std::string deviceId,
                                                        PairingCredential pairing) {
  auto self = shared_from_this();
  auto pending = request("DELETE", pairingPath(pairing), std::nullopt,
                         pairingAuthorization(deviceId, pairing));
  const auto answer = co_await pending;
  co_return PairingStatus::fromJson(answer);
}

Future<PairingCredentialRotationPreparation> ControlPlaneClient::preparePairingCredentialRotation(
    PrepareRotationArguments arguments) {
  auto self = shared_from_this();
  // The body carries the hash of the next token, while the request itself is authorized with the
  // token of the pairing passed in.
  ValueMap body{
      {"rotationId", arguments.rotationId},
      {"nextAccessTokenHash", arguments.nextAccessTokenHash},
  };
  auto pending =
      request("POST", pairingPath(arguments.pairing, "/credential-rotation/prepare"),
              std::move(body), pairingAuthorization(arguments.deviceId, arguments.pairing));
  const auto answer = co_await pending;
  co_return PairingCredentialRotationPreparation::fromJson(answer);
}

Future<PairingStatus> ControlPlaneClient::commitPairingCredentialRotation(
    CommitRotationArguments arguments) {
  auto self = shared_from_this();
  // The rotation is named by its id alone, so this has to be the id given to the prepare call. The
  // pairing passed in decides which token authorizes the commit.
  ValueMap body{{"rotationId", arguments.rotationId}};
  auto pending =
      request("POST", pairingPath(arguments.pairing, "/credential-rotation/commit"),
              std::move(body), pairingAuthorization(arguments.deviceId, arguments.pairing));
  const auto answer = co_await pending;
  co_return PairingStatus::fromJson(answer);
}

Future<SessionCredentials> ControlPlaneClient::refreshSessionCredentials(std::string deviceId,
                                                                         RoomTicket ticket) {
  auto self = shared_from_this();
  // Authorized by the ticket's own token and not the account's, so the token provider is not
  // asked.
  auto pending = request(
      "POST", "/v1/sessions/" + encodeUriComponent(ticket.sessionId()) + "/turn-credentials",
      ValueMap{}, Authorization{false, ticket.accessToken(), deviceId});
  const auto answer = co_await pending;
  co_return SessionCredentials::fromJson(answer);
}

PreparePairingCredentialRotation ControlPlaneClient::prepareRotationFunction() {
  // The returned function owns a reference to the client and keeps it alive while stored. Storing
  // it in something the client itself owns would make a cycle.
  return [self = shared_from_this()](PrepareRotationArguments arguments) {
    return self->preparePairingCredentialRotation(std::move(arguments));
  };
}

CommitPairingCredentialRotation ControlPlaneClient::commitRotationFunction() {
  return [self = shared_from_this()](CommitRotationArguments arguments) {
    return self->commitPairingCredentialRotation(std::move(arguments));
  };
}

}  // namespace orvane::session
