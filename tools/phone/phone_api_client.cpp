/*
 * Sends the phone's signed requests to the control server and reads the answers strictly. join,
 * readRoom and confirm differ in method, path and body; request signs and sends them and returns
 * the JSON object of a successful answer, and roomOf turns that into a PhoneRoomView. The pairing
 * token appears in the join's answer, and the caller has to keep it and pass it to the later
 * calls.
 */
#include "phone_api_client.h"

#include "core/errors.h"
#include "core/json.h"

namespace orvane::phone {
namespace {

// The limit handed to readBody for an answer, 64 KiB.
constexpr std::size_t kMaxAnswerBytes = 65536;

// A missing key and a value of another type fail alike, with the key named in the error. An empty
// string passes.
std::string requiredText(const ValueMap& json, std::string_view key) {
  const auto* text = json.get(key).ifString();
  if (!text) throw FormatException("The server's answer has no text \"" + std::string(key) + "\"");
  return *text;
}

const ValueMap& requiredMap(const ValueMap& json, std::string_view key) {
  const auto* map = json.get(key).ifMap();
  if (!map) throw FormatException("The server's answer has no object \"" + std::string(key) + "\"");
  return *map;
}

}  // namespace

// Reads the "pairing" and "room" objects and, beside them, the token. The first missing required
// field throws, so a caller never gets a view filled in halfway.
PhoneRoomView PhoneRoomView::fromJson(const ValueMap& json) {
  const ValueMap& pairing = requiredMap(json, "pairing");
  const ValueMap& room = requiredMap(json, "room");
  PhoneRoomView view;
  view.pairingId = requiredText(pairing, "pairingId");
  view.phase = requiredText(pairing, "phase");
  view.sessionId = requiredText(room, "sessionId");
  view.accessMode = requiredText(room, "accessMode");
  // A missing "ended", or one that is not a boolean, counts as a room still open.
  const auto* ended = room.get("ended").ifBool();
  view.ended = ended && *ended;
  view.hostDeviceId = requiredText(room, "hostDeviceId");
  view.hostPublicKey = requiredText(room, "hostPublicKey");
  // The key later verifies the host's messages and goes into the safety code, so a malformed one
  // is refused before anything is built on it.
  if (!session::DeviceIdentity::isValidPublicKey(view.hostPublicKey)) {
    throw FormatException("The room's host key is not a valid public key");
  }
  if (const auto* name = room.get("hostName").ifString()) view.hostName = *name;
  view.webSocketUrl = requiredText(room, "webSocketUrl");
  view.socketToken = requiredText(room, "socketToken");
  // The JSON calls the pairing token "accessToken". It stays optional here because roomOf knows
  // whether the answer must have one.
  if (const auto* token = json.get("accessToken").ifString()) view.pairingToken = *token;
  return view;
}

PhoneApiClient::PhoneApiClient(std::shared_ptr<platform::HttpClient> http,
                               std::shared_ptr<const session::DeviceIdentity> identity, std::string deviceId)
    : http_(std::move(http)), identity_(std::move(identity)), deviceId_(std::move(deviceId)) {}

Future<PhoneRoomView> PhoneApiClient::join(std::string server, std::string deviceName,
                                           std::optional<std::string> code, std::optional<std::string> link) {
  ValueMap body{{"deviceId", deviceId_}, {"deviceName", deviceName}, {"devicePublicKey", identity_->publicKey()}};
  // Sets whichever is given; that exactly one is given is up to the caller.
  if (code) body.set("code", *code);
  if (link) body.set("link", *link);
  return roomOf(request(http_, identity_, deviceId_, "POST", std::move(server), "/v1/phone/join",
                        toJson(Value(std::move(body))), std::nullopt),
                true);
}

Future<PhoneRoomView> PhoneApiClient::readRoom(std::string server, std::string pairingId, std::string pairingToken) {
  return roomOf(request(http_, identity_, deviceId_, "GET", std::move(server), "/v1/phone/pairings/" + pairingId, "",
                        std::move(pairingToken)),
                false);
}

Future<PhoneRoomView> PhoneApiClient::confirm(std::string server, std::string pairingId, std::string pairingToken) {
  // The body is an empty JSON object rather than nothing, so request adds the JSON content type,
  // which readRoom's empty body does not get.
  return roomOf(request(http_, identity_, deviceId_, "POST", std::move(server),
                        "/v1/phone/pairings/" + pairingId + "/confirm", "{}", std::move(pairingToken)),
                false);
}

Task<PhoneRoomView> PhoneApiClient::roomOf(Task<ValueMap> answer, bool joining) {
  auto view = PhoneRoomView::fromJson(co_await std::move(answer));
  // Callers may dereference the token of a joined view because of this check.
  if (joining && !view.pairingToken) throw FormatException("The join's answer has no pairing token");
  co_return view;
}

// Static, with its arguments taken by value: the coroutine keeps its own copies and shared
// pointers across the awaits and does not depend on the client staying alive.
Task<ValueMap> PhoneApiClient::request(std::shared_ptr<platform::HttpClient> http,
                                       std::shared_ptr<const session::DeviceIdentity> identity, std::string deviceId,
                                       std::string method, std::string server, std::string path, std::string body,
                                       std::optional<std::string> pairingToken) {
  // The signature covers the body, the method and the path without the server, so these must go
  // out below exactly as signed.
  const auto signature = co_await identity->signHttpRequest(body, method, path);
  platform::HttpRequest request{method, server + path, {}, body};
  for (const auto& [name, value] : signature.headers()) request.headers.push_back({name, value});
  if (!body.empty()) request.headers.push_back({"content-type", "application/json"});
  if (pairingToken) {
    request.headers.push_back({"x-pellidor-device", deviceId});
    request.headers.push_back({"authorization", "Bearer " + *pairingToken});
  }
  // Named before awaiting: the default options are a temporary.
  auto sending = http->send(std::move(request), platform::HttpRequestOptions{});
  const auto response = co_await sending;
  auto reading = response->readBody(kMaxAnswerBytes);
  const Bytes bytes = co_await reading;
  Value parsed;
  try {
    parsed = parseJson(std::string(bytes.begin(), bytes.end()));
  } catch (const FormatException&) {
    // The body is parsed before the status is looked at, so an HTML error page with status 502
    // ends here and not as a PhoneApiError. The status goes into the text for that reason.
    throw FormatException("The server's answer (HTTP " + std::to_string(response->statusCode()) + ") is not JSON");
  }
  if (!parsed.isMap()) throw FormatException("The server's answer is not a JSON object");
  const ValueMap& answer = parsed.asMap();
  if (response->statusCode() < 200 || response->statusCode() > 299) {
    // A refusal without these fields still becomes a PhoneApiError, with the code "unknown" and a
    // text built from the status.
    const auto* code = answer.get("code").ifString();
    const auto* text = answer.get("error").ifString();
    throw PhoneApiError(response->statusCode(), code ? *code : "unknown",
                        text ? *text : "The server refused the request (HTTP " +
                                           std::to_string(response->statusCode()) + ")");
  }
  co_return answer;
}

}  // namespace orvane::phone
